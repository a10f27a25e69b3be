#pragma once
// The assets a bundle or the built-in resources hand out: object templates, textures, sprite
// sheets with their sprites, and audio clips.
//
// Assets are engine objects held by std::shared_ptr, so a holder never sees freed memory.
// The bundle (or the built-in resources) that loaded an asset owns it; unloading a bundle
// together with its loaded objects marks each of them destroyed (destroyed() turns true and
// WeakRefs to it read null) although a holder's pointer stays valid. Asset data is plain
// bytes plus the facts the host needs (sizes, lengths): nothing is drawn, and only the audio
// layer decodes (a clip, on its first play).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/Math.h"
#include "platform/engine/Object.h"

namespace brimble::engine {

class AssetBundle;
class GameObject;
struct AudioSamples;  // decoded sound, private to the audio layer (Audio.cpp)

enum class AssetKind { Template, Texture, SpriteSheet, Sprite, AudioClip };
const char* AssetKindName(AssetKind kind);

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

class Asset : public Object {
public:
    const std::string& name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    virtual AssetKind kind() const = 0;
    // True once the bundle that owns it was unloaded with its loaded objects.
    bool destroyed() const { return m_destroyed; }
    // Marks the asset destroyed (used by the bundle on unload); WeakRefs read null after.
    void MarkDestroyed();

protected:
    explicit Asset(std::string name) : m_name(std::move(name)) {}

private:
    std::string m_name;
    bool m_destroyed = false;
};

// An image: its size in pixels and its file bytes (for example a PNG), undecoded.
class Texture : public Asset {
public:
    static constexpr AssetKind Kind = AssetKind::Texture;
    Texture(std::string name, int pixelWidth, int pixelHeight, std::vector<uint8_t> fileBytes = {})
        : Asset(std::move(name)), width(pixelWidth), height(pixelHeight), bytes(std::move(fileBytes)) {}
    AssetKind kind() const override { return Kind; }

    // A texture from image file bytes; the size is read from the file's header. Only PNG
    // is understood; anything else returns null with the reason in `error`.
    static std::shared_ptr<Texture> FromImageBytes(std::string name, std::vector<uint8_t> bytes, std::string& error);
    // The width and height in a PNG header; false if `bytes` is not a PNG.
    static bool ReadPngSize(const std::vector<uint8_t>& bytes, int& width, int& height);

    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// A rectangle of a texture. The border (left, bottom, right, top in pixels) marks the parts
// that a sliced sprite keeps unscaled; the pivot is relative to the rectangle (0.5 is the centre).
class Sprite : public Asset {
public:
    static constexpr AssetKind Kind = AssetKind::Sprite;
    Sprite(std::string name, std::shared_ptr<Texture> source, Rect area, Vector2 pivotPoint, Vector4 borders = {})
        : Asset(std::move(name)), texture(std::move(source)), rect(area), pivot(pivotPoint), border(borders) {}
    AssetKind kind() const override { return Kind; }

    // A new sprite over a texture (named after the texture).
    static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture> texture, Rect rect, Vector2 pivot, Vector4 border = {});

    std::shared_ptr<Texture> texture;
    Rect rect;
    Vector2 pivot{0.5f, 0.5f};
    Vector4 border;  // x left, y bottom, z right, w top
};

// A texture cut into named sprites, kept in the order the bundle lists them (the toolkit's
// atlas). Sprite rectangles are in the image's pixels with y growing downward from its top
// edge. premultipliedAlpha says the image's colours are already multiplied by their alpha.
class SpriteSheet : public Asset {
public:
    static constexpr AssetKind Kind = AssetKind::SpriteSheet;
    SpriteSheet(std::string name, std::shared_ptr<Texture> source, std::vector<std::shared_ptr<Sprite>> cut)
        : Asset(std::move(name)), texture(std::move(source)), sprites(std::move(cut)) {}
    AssetKind kind() const override { return Kind; }

    // The first sprite with exactly this name, or null.
    std::shared_ptr<Sprite> Find(std::string_view spriteName) const;

    std::shared_ptr<Texture> texture;
    std::vector<std::shared_ptr<Sprite>> sprites;
    bool premultipliedAlpha = false;
};

// A sound: its facts and its file bytes, undecoded. For WAV files the facts come from the
// file's header; for other formats (Ogg Vorbis, MP3) they are what the bundle states, or 0.
class AudioClip : public Asset {
public:
    static constexpr AssetKind Kind = AssetKind::AudioClip;
    explicit AudioClip(std::string name) : Asset(std::move(name)) {}
    AssetKind kind() const override { return Kind; }

    // A clip from sound file bytes; `extension` (".wav", ".ogg", ".mp3") names the format.
    // A WAV file with a broken header returns null with the reason in `error`.
    static std::shared_ptr<AudioClip> FromSoundBytes(std::string name, std::string_view extension,
                                                     std::vector<uint8_t> bytes, std::string& error);
    // The facts in a WAV (RIFF, PCM or float) header; false with the reason if it is not one.
    static bool ReadWavFacts(const std::vector<uint8_t>& bytes, int& channels, int& frequency, int64_t& samples,
                             std::string& error);

    std::string format;  // "wav", "ogg", "mp3"
    int channels = 0;
    int frequency = 0;    // samples per second
    int64_t samples = 0;  // per channel
    float length = 0;     // seconds
    std::vector<uint8_t> bytes;
    // The samples decoded by the audio layer on first play; they go with the clip.
    std::shared_ptr<AudioSamples> decoded;
};

// --- object templates

struct TemplateComponent {
    std::string type;
    bool enabled = true;
    nlohmann::json fields = nlohmann::json::object();
};

struct TemplateNode {
    std::string name;
    bool active = true;
    int layer = 0;
    Vector3 position;
    Vector3 scale = Vector3::one();
    Quaternion rotation;
    std::vector<TemplateComponent> components;
    std::vector<TemplateNode> children;

    // Reads a node from its JSON form (see docs/bundle-format.md); throws std::runtime_error
    // naming the offending member ("children[1].components[0].type: expected a text").
    static TemplateNode FromJson(const nlohmann::json& json);
    nlohmann::json ToJson() const;
    std::size_t CountNodes() const;
};

// A scene object tree with its components and their field values, ready to be copied into
// the scene. Instantiate builds the copy through the component registry (see
// ComponentRegistry.h): the tree inactive first, then the fields, then the root activated
// as the template says.
class ObjectTemplate : public Asset {
public:
    static constexpr AssetKind Kind = AssetKind::Template;
    ObjectTemplate(std::string name, TemplateNode top) : Asset(std::move(name)), root(std::move(top)) {}
    AssetKind kind() const override { return Kind; }

    // Copies the template under `parent` (null: the scene's top level). Returns the new root,
    // or null (with a log line) when the template was destroyed with its bundle.
    GameObject* Instantiate(GameObject* parent = nullptr) const;

    // Where the template's asset references are looked up: its bundle, or (none set) the
    // built-in resources.
    void SetSourceBundle(std::weak_ptr<AssetBundle> bundle) {
        m_bundle = std::move(bundle);
        m_fromBundle = true;
    }

    TemplateNode root;

private:
    std::weak_ptr<AssetBundle> m_bundle;
    bool m_fromBundle = false;
};

}  // namespace brimble::engine
