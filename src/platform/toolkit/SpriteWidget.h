#pragma once
// SpriteWidget: a widget that draws one sprite of an atlas.
//
// The atlas is a sprite sheet (engine::SpriteSheet): a texture with named sprite records,
// each a rectangle in atlas pixels (y growing downward from the image's top edge) and four
// integer borders (left, bottom, right, top). The widget finds its record by spriteName the
// first time it needs it and caches it; changing the atlas or the name drops the cache.
//
// Drawing:
// - type Simple: one quad over the drawing rectangle with the sprite's whole texture area;
//   Sliced: nine quads, the borders at their own size (times pixelSize) and the centre
//   stretched; a sprite without borders is drawn simple. Tiled and Filled are drawn simple
//   as well (this toolkit has no tiling or fill amount).
// - flip mirrors the texture horizontally, vertically or both; centerType Invisible leaves
//   the centre piece of a sliced sprite out.
// - Every vertex gets drawingColor(): the widget's colour with its final alpha (panels
//   included), premultiplied when the atlas is, converted to linear space when the engine
//   renders in it, then quantised to 8 bits per channel.
// - Quads are appended four corners at a time: bottom-left, top-left, top-right,
//   bottom-right. The fill ends by running the post-fill slot.
//
// The cut positions and texture values of a fill are kept in two four-entry scratch arrays
// that every sprite widget shares (m_tempPos, m_tempUVs): fills run on the main thread only and
// allocate nothing beyond the growth of the geometry lists.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/Assets.h"
#include "platform/toolkit/Widget.h"

namespace brimble::toolkit {

enum class Flip { Nothing, Horizontally, Vertically, Both };
enum class SpriteType { Simple, Sliced, Tiled, Filled };
enum class CenterType { Invisible, Sliced, Tiled };

// A colour of 8 bits per channel.
struct Color32 {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    bool operator==(const Color32&) const = default;
    // Each channel clamped to 0..1, times 255, truncated.
    static Color32 FromColor(const engine::Color& c);
    engine::Color ToColor() const;
};

// A pixel rectangle of a texture (y down from the top) in texture coordinates (y up):
// xMin = x / Tw, xMax = (x + width) / Tw, yMin = 1 - (y + height) / Th, yMax = 1 - y / Th.
// With a texture width or height of 0 the rectangle is returned in pixels, unchanged.
engine::Rect ConvertToTexCoords(engine::Rect pixels, int textureWidth, int textureHeight);

class SpriteWidget : public Widget {
public:
    const std::shared_ptr<engine::SpriteSheet>& atlas() const { return m_atlas; }
    void SetAtlas(std::shared_ptr<engine::SpriteSheet> atlas);
    const std::string& spriteName() const { return m_spriteName; }
    void SetSpriteName(const std::string& name);

    // The sprite record, fetched from the atlas by name and cached; null when there is none.
    const engine::Sprite* GetAtlasSprite();
    // The atlas texture, or null.
    const engine::Texture* mainTexture() const { return m_atlas ? m_atlas->texture.get() : nullptr; }
    bool premultipliedAlpha() const { return m_atlas && m_atlas->premultipliedAlpha; }

    // The record's borders (left, bottom, right, top) in atlas pixels; zeros without a record.
    engine::Vector4 border();
    float pixelSize() const { return m_pixelSize; }
    void SetPixelSize(float size);

    Flip flip() const { return m_flip; }
    void SetFlip(Flip flip);
    SpriteType type() const { return m_type; }
    void SetType(SpriteType type);
    CenterType centerType() const { return m_centerType; }
    void SetCenterType(CenterType type);

    // The colour every vertex gets, as 8-bit channels (see above).
    Color32 drawingColor() const;
    // The same before quantisation: final alpha, premultiplied, linear when the engine is.
    engine::Color drawingColorFloat() const;

protected:
    void OnFill(std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs,
                std::vector<engine::Color>& cols) override;
    // Appends one quad from two corners: (x0, y0)-(x1, y1) with the texture (u0, v0)-(u1, v1).
    static void AddQuad(std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs,
                        std::vector<engine::Color>& cols, engine::Vector2 p0, engine::Vector2 p1, engine::Vector2 t0,
                        engine::Vector2 t1, const engine::Color& c);
    // Outer and inner texture rectangles of the record; false without texture or record.
    bool SpriteUVs(engine::Rect& outer, engine::Rect& inner);
    // Whether a flip mirrors the horizontal (vertical) axis.
    static bool MirrorsX(Flip f) { return f == Flip::Horizontally || f == Flip::Both; }
    static bool MirrorsY(Flip f) { return f == Flip::Vertically || f == Flip::Both; }
    // Fills the texture values of m_tempUVs from the outer and inner rectangles: per axis outer
    // min, inner min, inner max, outer max, or the reverse on a mirrored axis.
    void SliceTexCoords(const engine::Rect& outer, const engine::Rect& inner);
    // Appends the nine pieces (eight with an invisible centre) between the cuts of m_tempPos
    // and the texture values of m_tempUVs, in (column, row) order.
    void AddSlices(std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs, std::vector<engine::Color>& cols,
                   const engine::Color& c) const;

    static inline std::array<engine::Vector2, 4> m_tempPos{};
    static inline std::array<engine::Vector2, 4> m_tempUVs{};

private:
    void SimpleFill(std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs, std::vector<engine::Color>& cols,
                    const engine::Rect& outer);
    void SlicedFill(std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs, std::vector<engine::Color>& cols,
                    const engine::Rect& outer, const engine::Rect& inner);

    std::shared_ptr<engine::SpriteSheet> m_atlas;
    std::string m_spriteName;
    std::shared_ptr<engine::Sprite> m_sprite;  // cached record
    float m_pixelSize = 1;
    Flip m_flip = Flip::Nothing;
    SpriteType m_type = SpriteType::Simple;
    CenterType m_centerType = CenterType::Sliced;
};

}  // namespace brimble::toolkit
