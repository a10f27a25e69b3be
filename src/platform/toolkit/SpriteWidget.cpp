/*
 * Turns one atlas record into vertices, texture coordinates and colours. A fill starts in OnFill,
 * which gets the texture rectangles from SpriteUVs and then appends either one quad or a grid of
 * slices, both through AddQuad. Setters that change the atlas or the name drop the cached record,
 * and GetAtlasSprite looks it up again on the next use. A sliced fill writes its cuts to the
 * shared scratch arrays and reads them back within the same call, so two fills must not overlap.
 */
#include "platform/toolkit/SpriteWidget.h"

#include <algorithm>

#include "platform/engine/ColorSpace.h"

namespace brimble::toolkit {

using engine::Color;
using engine::Rect;
using engine::Vector2;
using engine::Vector3;
using engine::Vector4;

// Truncation means that only a full 1.0 reaches 255: 0.5 gives 127.5 and is stored as 127, which
// ToColor turns back into about 0.498. Clamping first keeps the cast within the range of a byte.
Color32 Color32::FromColor(const Color& c) {
    auto q = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    return {q(c.r), q(c.g), q(c.b), q(c.a)};
}

Color Color32::ToColor() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }

// The vertical axis turns over, so the rectangle's lower pixel edge becomes yMin. With th = 100, y
// = 20 and height = 30, yMin is 1 - 50/100 = 0.5 and yMax is 1 - 20/100 = 0.8.
Rect ConvertToTexCoords(Rect px, int tw, int th) {
    if (tw == 0 || th == 0) return px;
    const float w = static_cast<float>(tw), h = static_cast<float>(th);
    const float xMin = px.x / w, xMax = (px.x + px.width) / w;
    const float yMin = 1 - (px.y + px.height) / h, yMax = 1 - px.y / h;
    return {xMin, yMin, xMax - xMin, yMax - yMin};
}

void SpriteWidget::SetAtlas(std::shared_ptr<engine::SpriteSheet> atlas) {
    if (atlas == m_atlas) return;
    m_atlas = std::move(atlas);
    m_sprite.reset();
    MarkAsChanged();
}

void SpriteWidget::SetSpriteName(const std::string& name) {
    // The same name is skipped only while a record is cached; without one, the call still marks
    // the widget as changed.
    if (name == m_spriteName && m_sprite) return;
    m_spriteName = name;
    m_sprite.reset();
    MarkAsChanged();
}

// A destroyed record is dropped before the lookup, so callers don't get a stale one. A miss is not
// remembered: while m_sprite is null, each call searches the atlas again.
const engine::Sprite* SpriteWidget::GetAtlasSprite() {
    if (m_sprite && m_sprite->destroyed()) m_sprite.reset();
    if (!m_sprite && m_atlas && !m_atlas->destroyed()) m_sprite = m_atlas->Find(m_spriteName);
    return m_sprite.get();
}

Vector4 SpriteWidget::border() {
    const engine::Sprite* s = GetAtlasSprite();
    return s ? s->border : Vector4{};
}

void SpriteWidget::SetPixelSize(float size) { Change(m_pixelSize, size); }

void SpriteWidget::SetFlip(Flip flip) { Change(m_flip, flip); }

void SpriteWidget::SetType(SpriteType type) { Change(m_type, type); }

void SpriteWidget::SetCenterType(CenterType type) { Change(m_centerType, type); }

Color SpriteWidget::drawingColorFloat() const {
    Color c = color();
    c.a = finalAlpha();
    // Premultiplying comes before the linear conversion, so the conversion works on channels
    // already scaled by alpha. Alpha itself is not converted.
    if (premultipliedAlpha()) {
        c.r *= c.a;
        c.g *= c.a;
        c.b *= c.a;
    }
    if (engine::RenderSettings::linear()) {
        c.r = engine::GammaToLinearSpace(c.r);
        c.g = engine::GammaToLinearSpace(c.g);
        c.b = engine::GammaToLinearSpace(c.b);
    }
    return c;
}

Color32 SpriteWidget::drawingColor() const { return Color32::FromColor(drawingColorFloat()); }

bool SpriteWidget::SpriteUVs(Rect& outer, Rect& inner) {
    const engine::Texture* tex = mainTexture();
    if (!tex) return false;
    const engine::Sprite* s = GetAtlasSprite();
    if (!s) return false;
    const int l = static_cast<int>(s->border.x), b = static_cast<int>(s->border.y);
    const int r = static_cast<int>(s->border.z), t = static_cast<int>(s->border.w);
    const Rect px = s->rect;
    // Pixel y grows downward, so the top border moves the origin and both borders shorten the
    // height. A 30 x 40 record at (10, 20) with borders left 4, bottom 6, right 5, top 8 has its
    // inner rectangle at (14, 28), sized 21 x 26.
    const Rect in{px.x + static_cast<float>(l), px.y + static_cast<float>(t), px.width - static_cast<float>(l + r),
                  px.height - static_cast<float>(b + t)};
    outer = ConvertToTexCoords(px, tex->width, tex->height);
    inner = ConvertToTexCoords(in, tex->width, tex->height);
    return true;
}

void SpriteWidget::AddQuad(std::vector<Vector3>& verts, std::vector<Vector2>& uvs, std::vector<Color>& cols, Vector2 p0,
                           Vector2 p1, Vector2 t0, Vector2 t1, const Color& c) {
    verts.push_back({p0.x, p0.y, 0});
    verts.push_back({p0.x, p1.y, 0});
    verts.push_back({p1.x, p1.y, 0});
    verts.push_back({p1.x, p0.y, 0});
    uvs.push_back({t0.x, t0.y});
    uvs.push_back({t0.x, t1.y});
    uvs.push_back({t1.x, t1.y});
    uvs.push_back({t1.x, t0.y});
    for (int k = 0; k < 4; ++k) cols.push_back(c);
}

void SpriteWidget::OnFill(std::vector<Vector3>& verts, std::vector<Vector2>& uvs, std::vector<Color>& cols) {
    Rect outer, inner;
    if (!SpriteUVs(outer, inner)) return;
    // The lists may already hold geometry, so the post-fill step is told where this widget's
    // vertices begin. Without a texture or record the method has already returned, and that step
    // does not run.
    const int offset = static_cast<int>(verts.size());
    const Vector4 b = border();
    if (m_type == SpriteType::Sliced && (b.x != 0 || b.y != 0 || b.z != 0 || b.w != 0))
        SlicedFill(verts, uvs, cols, outer, inner);
    else
        SimpleFill(verts, uvs, cols, outer);
    RunPostFill(offset, verts, uvs, cols);
}

void SpriteWidget::SimpleFill(std::vector<Vector3>& verts, std::vector<Vector2>& uvs, std::vector<Color>& cols,
                              const Rect& outer) {
    const Vector4 d = drawingDimensions();
    float u0 = outer.x, u1 = outer.x + outer.width, v0 = outer.y, v1 = outer.y + outer.height;
    // Swapping texture ends instead of positions mirrors the picture while the corner order stays
    // the same.
    if (MirrorsX(m_flip)) std::swap(u0, u1);
    if (MirrorsY(m_flip)) std::swap(v0, v1);
    AddQuad(verts, uvs, cols, {d.x, d.y}, {d.z, d.w}, {u0, v0}, {u1, v1}, drawingColor().ToColor());
}

void SpriteWidget::SlicedFill(std::vector<Vector3>& verts, std::vector<Vector2>& uvs, std::vector<Color>& cols,
                              const Rect& outer, const Rect& inner) {
    const Vector4 br = border();
    const float bL = br.x * m_pixelSize, bB = br.y * m_pixelSize, bR = br.z * m_pixelSize, bT = br.w * m_pixelSize;
    const Vector4 d = drawingDimensions();
    const Color c = drawingColor().ToColor();
    auto& p = m_tempPos;
    p[0] = {d.x, d.y};
    p[3] = {d.z, d.w};
    // Ordinary slicing: the borders keep their size, mirrored ones swap sides.
    const bool mx = MirrorsX(m_flip), my = MirrorsY(m_flip);
    // A mirrored axis shows the right border's texture on the left, so that column needs the right
    // border's width. From 0 to 100 with bL = 10 and bR = 20, the cuts are 10 and 80, or 20 and 90
    // when mirrored.
    p[1].x = p[0].x + (mx ? bR : bL);
    p[2].x = p[3].x - (mx ? bL : bR);
    p[1].y = p[0].y + (my ? bT : bB);
    p[2].y = p[3].y - (my ? bB : bT);
    SliceTexCoords(outer, inner);
    AddSlices(verts, uvs, cols, c);
}

void SpriteWidget::SliceTexCoords(const Rect& outer, const Rect& inner) {
    // The member pointer lets one routine fill x or y without touching the other. For outer 0 to 1
    // and inner 0.2 to 0.7 it stores 0, 0.2, 0.7, 1, or 1, 0.7, 0.2, 0 when mirrored.
    auto axis = [](bool mirrored, float oMin, float oMax, float iMin, float iMax, float Vector2::*at) {
        const float values[4] = {oMin, iMin, iMax, oMax};
        for (int k = 0; k < 4; ++k) m_tempUVs[k].*at = values[mirrored ? 3 - k : k];
    };
    axis(MirrorsX(m_flip), outer.x, outer.x + outer.width, inner.x, inner.x + inner.width, &Vector2::x);
    axis(MirrorsY(m_flip), outer.y, outer.y + outer.height, inner.y, inner.y + inner.height, &Vector2::y);
}

void SpriteWidget::AddSlices(std::vector<Vector3>& verts, std::vector<Vector2>& uvs, std::vector<Color>& cols,
                             const Color& c) const {
    const auto& p = m_tempPos;
    const auto& t = m_tempUVs;
    // Four cuts per axis bound three pieces, hence the i + 1 and j + 1. A border of zero still
    // yields its quads, with no area.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (i == 1 && j == 1 && m_centerType == CenterType::Invisible) continue;
            AddQuad(verts, uvs, cols, {p[i].x, p[j].y}, {p[i + 1].x, p[j + 1].y}, {t[i].x, t[j].y}, {t[i + 1].x, t[j + 1].y},
                    c);
        }
}

}  // namespace brimble::toolkit
