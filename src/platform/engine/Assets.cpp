/*
 * Turns raw bytes and JSON records into engine assets, and copies object templates into live
 * GameObjects. The image and WAV readers take just enough of the header to learn size or length;
 * the encoded bytes are kept as they came, and a fault comes back as null plus an error text.
 * Template parsing reports faults by throwing std::runtime_error, whose message starts with the
 * path of the offending member. Instantiation makes two passes under an inactive root: the first
 * builds the tree and its components, the second applies their fields, so the whole tree exists
 * before a setter runs.
 */
#include "platform/engine/Assets.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/engine/AssetBundle.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"

namespace brimble::engine {

const char* AssetKindName(AssetKind kind) {
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added kind; unlisted values drop through to "unknown".
    switch (kind) {
        case AssetKind::Template: return "template";
        case AssetKind::Texture: return "texture";
        case AssetKind::SpriteSheet: return "spritesheet";
        case AssetKind::Sprite: return "sprite";
        case AssetKind::AudioClip: return "audio";
    }
    return "unknown";
}

// The flag is set before ForgetInstance, so a repeated or nested call returns at once. This only
// marks the asset; its memory lives on while someone holds it.
void Asset::MarkDestroyed() {
    if (m_destroyed) return;
    m_destroyed = true;
    ForgetInstance();
}

// ---------------------------------------------------------------- textures

bool Texture::ReadPngSize(const std::vector<uint8_t>& b, int& width, int& height) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // signature, IHDR length (4), "IHDR", width (4, big-endian), height (4)
    if (b.size() < 24 || std::memcmp(b.data(), signature, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return false;
    // Each byte is widened to uint32_t first, because shifting a promoted int left by 24 could
    // reach the sign bit.
    auto be32 = [&](std::size_t at) {
        return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
    };
    // Bytes 16 to 23 are covered by the 24-byte minimum above. Width bytes 00 00 01 00 read as
    // 256.
    uint32_t w = be32(16), h = be32(20);
    // Zero and values above 0x7fffffff are outside what PNG permits, and the upper bound keeps the
    // casts to int from going negative. On failure the outputs stay untouched.
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// Only the header is examined, so an image with damaged pixel data still yields a texture here.
// The error text is written only on failure.
std::shared_ptr<Texture> Texture::FromImageBytes(std::string name, std::vector<uint8_t> bytes, std::string& error) {
    int w = 0, h = 0;
    if (!ReadPngSize(bytes, w, h)) {
        error = "not a PNG image (no valid PNG header)";
        return nullptr;
    }
    return std::make_shared<Texture>(std::move(name), w, h, std::move(bytes));
}

// ---------------------------------------------------------------- sprites

std::shared_ptr<Sprite> Sprite::Create(std::shared_ptr<Texture> texture, Rect rect, Vector2 pivot, Vector4 border) {
    // The name is copied out first because the texture is moved away in the next statement. A null
    // texture gives a sprite with an empty name.
    std::string name = texture ? texture->name() : std::string();
    return std::make_shared<Sprite>(std::move(name), std::move(texture), rect, pivot, border);
}

// The match is exact, including case, unlike asset names in a bundle. With duplicate names the
// first sprite in sheet order wins.
std::shared_ptr<Sprite> SpriteSheet::Find(std::string_view spriteName) const {
    for (const auto& s : sprites)
        if (s && s->name() == spriteName) return s;
    return nullptr;
}

// ---------------------------------------------------------------- audio

bool AudioClip::ReadWavFacts(const std::vector<uint8_t>& b, int& channels, int& frequency, int64_t& samples,
                             std::string& error) {
    // Neither reader checks bounds; the callers below make sure the bytes exist.
    auto le16 = [&](std::size_t at) { return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8); };
    auto le32 = [&](std::size_t at) { return le16(at) | (le16(at + 2) << 16); };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        error = "not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    int ch = 0, rate = 0, blockAlign = 0;
    bool haveFormat = false;
    std::size_t at = 12;
    // A chunk needs 8 bytes of header, a four-letter id and a little-endian size, before its size
    // can be read.
    while (at + 8 <= b.size()) {
        uint32_t size = le32(at + 4);
        std::size_t body = at + 8;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
            // Leaving the loop with haveFormat still false makes the final message report the
            // missing valid format chunk.
            if (size < 16 || body + 16 > b.size()) break;
            ch = static_cast<int>(le16(body + 2));
            rate = static_cast<int>(le32(body + 4));
            blockAlign = static_cast<int>(le16(body + 12));
            haveFormat = true;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            if (!haveFormat) {
                error = "WAV data chunk before its format chunk";
                return false;
            }
            // A rate above 0x7fffffff turned negative in the cast to int, so it is refused here
            // too. This check also protects the divisions by blockAlign below and by frequency in
            // FromSoundBytes.
            if (ch <= 0 || rate <= 0 || blockAlign <= 0) {
                error = "WAV format chunk with zero channels, rate or block size";
                return false;
            }
            // A data chunk that claims more than the file holds was cut short: count what is there.
            uint64_t avail = std::min<uint64_t>(size, b.size() - body);
            channels = ch;
            frequency = rate;
            // One block holds a sample for every channel, so this counts samples per channel:
            // 176400 bytes with a block size of 4 give 44100. A partial block at the end is
            // dropped.
            samples = static_cast<int64_t>(avail / static_cast<uint64_t>(blockAlign));
            return true;
        }
        // The loop condition guarantees body <= b.size(), so the subtraction cannot wrap, whereas
        // body + size might where size_t is 32 bits.
        if (size > b.size() - body) break;
        // A chunk with body at 20 and size 5 is followed by one at 26. Stepping past the end
        // simply ends the loop.
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    error = haveFormat ? "WAV file without a data chunk" : "WAV file without a valid format chunk";
    return false;
}

// The extension may come with or without its dot and in any case. WAV data is measured; for ogg
// and mp3 the bytes are not inspected and the clip's channels, frequency, samples and length keep
// their initial values.
std::shared_ptr<AudioClip> AudioClip::FromSoundBytes(std::string name, std::string_view extension,
                                                     std::vector<uint8_t> bytes, std::string& error) {
    std::string ext(extension);
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    // The unsigned char parameter matters: passing a negative char to tolower is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto clip = std::make_shared<AudioClip>(std::move(name));
    clip->format = ext;
    if (ext == "wav") {
        if (!ReadWavFacts(bytes, clip->channels, clip->frequency, clip->samples, error)) return nullptr;
        clip->length = static_cast<float>(static_cast<double>(clip->samples) / clip->frequency);
    } else if (ext != "ogg" && ext != "mp3") {
        error = "unknown sound format \"" + std::string(extension) + "\" (wav, ogg or mp3)";
        return nullptr;
    }
    // Moved last, since ReadWavFacts still reads the bytes above.
    clip->bytes = std::move(bytes);
    return clip;
}

// ---------------------------------------------------------------- templates

namespace {

using nlohmann::json;

// Bounds the recursion of ParseNode, and so of the later walks over a parsed template. The root
// has depth 0, so depth 128 is still accepted and 129 is refused.
constexpr int kMaxTemplateDepth = 128;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error((where.empty() ? std::string("template") : where) + ": " + what);
}

// The root's path is empty, so its members get no leading dot: "" and "name" give "name", while
// "children[2]" and "layer" give "children[2].layer".
std::string Join(const std::string& where, const std::string& member) {
    return where.empty() ? member : where + "." + member;
}

// Callers index the result without checking, relying on at least min elements being present.
std::vector<float> Numbers(const json& v, std::size_t min, std::size_t max, const std::string& where) {
    if (!v.is_array() || v.size() < min || v.size() > max)
        Fail(where,
             "expected an array of " + std::to_string(min) + (min == max ? "" : " or " + std::to_string(max)) + " numbers");
    std::vector<float> out;
    for (const auto& n : v) {
        if (!n.is_number()) Fail(where, "expected numbers");
        out.push_back(n.get<float>());
    }
    return out;
}

// Parsing is strict: an unknown member is a fault, so a misspelt key cannot pass silently. Only
// the name is required; other absent members keep the defaults of TemplateNode. The where argument
// carries the path for messages down the recursion.
TemplateNode ParseNode(const json& j, const std::string& where, int depth) {
    if (depth > kMaxTemplateDepth) Fail(where, "nested deeper than " + std::to_string(kMaxTemplateDepth) + " levels");
    if (!j.is_object()) Fail(where, "expected an object");
    TemplateNode node;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        const json& v = it.value();
        const std::string at = Join(where, key);
        if (key == "name") {
            if (!v.is_string()) Fail(at, "expected a text");
            node.name = v.get<std::string>();
        } else if (key == "active") {
            if (!v.is_boolean()) Fail(at, "expected a boolean");
            node.active = v.get<bool>();
        } else if (key == "layer") {
            if (v.is_string()) {
                node.layer = GameObject::NameToLayer(v.get<std::string>());
                if (node.layer < 0) Fail(at, "unknown layer name \"" + v.get<std::string>() + "\"");
            } else if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() < 32) {
                // The range was tested as int64_t before narrowing, so 4294967296 is refused
                // instead of wrapping to layer 0.
                node.layer = v.get<int>();
            } else {
                Fail(at, "expected a layer name or a number from 0 to 31");
            }
        } else if (key == "position") {
            auto f = Numbers(v, 3, 3, at);
            node.position = {f[0], f[1], f[2]};
        } else if (key == "scale") {
            auto f = Numbers(v, 3, 3, at);
            node.scale = {f[0], f[1], f[2]};
        } else if (key == "rotation") {
            auto f = Numbers(v, 3, 4, at);
            // Three numbers are Euler angles; four are the quaternion's components, taken as given
            // without normalising.
            node.rotation = f.size() == 3 ? Quaternion::Euler(f[0], f[1], f[2]) : Quaternion{f[0], f[1], f[2], f[3]};
        } else if (key == "components") {
            if (!v.is_array()) Fail(at, "expected an array");
            for (std::size_t i = 0; i < v.size(); ++i) {
                const std::string ci = at + "[" + std::to_string(i) + "]";
                const json& c = v[i];
                if (!c.is_object()) Fail(ci, "expected an object");
                TemplateComponent tc;
                for (auto m = c.begin(); m != c.end(); ++m) {
                    if (m.key() == "type") {
                        if (!m->is_string() || m->get<std::string>().empty()) Fail(ci + ".type", "expected a type name");
                        tc.type = m->get<std::string>();
                    } else if (m.key() == "enabled") {
                        if (!m->is_boolean()) Fail(ci + ".enabled", "expected a boolean");
                        tc.enabled = m->get<bool>();
                    } else if (m.key() == "fields") {
                        if (!m->is_object()) Fail(ci + ".fields", "expected an object");
                        // Kept as raw JSON. The values are not interpreted until ApplyFields runs
                        // during Instantiate, so a bad field value goes unnoticed here.
                        tc.fields = *m;
                    } else {
                        Fail(ci + "." + m.key(), "unknown member (type, enabled, fields)");
                    }
                }
                // An empty type text was refused above, so an empty type here means the member was
                // absent.
                if (tc.type.empty()) Fail(ci + ".type", "missing");
                node.components.push_back(std::move(tc));
            }
        } else if (key == "children") {
            if (!v.is_array()) Fail(at, "expected an array");
            for (std::size_t i = 0; i < v.size(); ++i)
                node.children.push_back(ParseNode(v[i], at + "[" + std::to_string(i) + "]", depth + 1));
        } else {
            Fail(at, "unknown member (name, active, layer, position, scale, rotation, components, children)");
        }
    }
    // Checked after the loop because members may come in any order. An empty name text is
    // accepted.
    if (!j.contains("name")) Fail(Join(where, "name"), "missing");
    return node;
}

// Sets up one node and recurses into its children. Name and active state are left to whoever
// created the object. Components are queued parent first, and each entry points into the
// template's own vectors, so the template must not change until the queue is worked off.
void Build(const TemplateNode& node, GameObject* go,
           std::vector<std::pair<WeakRef<Component>, const TemplateComponent*>>& pending) {
    go->SetLayer(node.layer);
    go->transform().SetLocalPosition(node.position);
    go->transform().SetLocalRotation(node.rotation);
    go->transform().SetLocalScale(node.scale);
    // A type for which the registry returns null is skipped, and the rest of the tree is still
    // built.
    for (const auto& tc : node.components)
        if (Component* c = ComponentRegistry::Instance().Create(*go, tc.type)) pending.emplace_back(c, &tc);
    for (const auto& child : node.children) {
        GameObject* copy = GameObject::Create(child.name, go);
        copy->SetActive(child.active);  // the root is inactive, so nothing wakes yet
        Build(child, copy, pending);
    }
}

}  // namespace

TemplateNode TemplateNode::FromJson(const nlohmann::json& json) { return ParseNode(json, "", 0); }

nlohmann::json TemplateNode::ToJson() const {
    json j = {{"name", name}, {"active", active}, {"layer", layer}};
    j["position"] = {position.x, position.y, position.z};
    j["scale"] = {scale.x, scale.y, scale.z};
    // Written as four numbers, which ParseNode reads back without an Euler conversion.
    j["rotation"] = {rotation.x, rotation.y, rotation.z, rotation.w};
    json comps = json::array();
    for (const auto& c : components) comps.push_back({{"type", c.type}, {"enabled", c.enabled}, {"fields", c.fields}});
    j["components"] = std::move(comps);
    json kids = json::array();
    for (const auto& c : children) kids.push_back(c.ToJson());
    j["children"] = std::move(kids);
    return j;
}

// Counts the node itself too: a leaf gives 1, a node with two leaves gives 3.
std::size_t TemplateNode::CountNodes() const {
    std::size_t n = 1;
    for (const auto& c : children) n += c.CountNodes();
    return n;
}

GameObject* ObjectTemplate::Instantiate(GameObject* parent) const {
    if (destroyed()) {
        Log::Warning("object template " + name() + " was unloaded with its bundle; not copied");
        return nullptr;
    }
    // With a destroyed parent the copy is still made, but without a parent.
    if (parent && parent->destroyed()) parent = nullptr;
    // The local shared_ptr keeps the bundle alive while setters use the raw pointer in ctx. If the
    // bundle is already gone, ctx.bundle is null, and built-in resources stay off for a template
    // that came from one.
    std::shared_ptr<AssetBundle> bundle = m_bundle.lock();
    FieldContext ctx;
    ctx.bundle = bundle.get();
    ctx.builtInResources = !m_fromBundle;
    ctx.templateName = name();

    GameObject* copy = GameObject::Create(root.name, parent);
    // Must come before Build, so that components are created under an inactive root.
    copy->SetActive(false);
    std::vector<std::pair<WeakRef<Component>, const TemplateComponent*>> pending;
    Build(root, copy, pending);

    ctx.root = copy;
    for (auto& [ref, tc] : pending) {
        Component* c = ref.Get();
        if (!c) continue;  // a factory or an earlier setter destroyed it
        ctx.object = c->gameObject();
        ComponentRegistry::Instance().ApplyFields(*c, tc->type, tc->fields, ctx);
        // Applied after the fields and while the root is still inactive. Enabled components are
        // left as they were created.
        if (!tc->enabled) c->SetEnabled(false);
    }
    // Activation comes last so that components wake with their fields set. A setter may have
    // destroyed the copy by now, hence the check.
    if (!copy->destroyed()) copy->SetActive(root.active);
    return copy;
}

}  // namespace brimble::engine
