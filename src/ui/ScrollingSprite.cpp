/*
 * Keeps a wrap position that grows with time and turns it into two neighbouring quads that
 * together show the whole sprite once. OnUpdate feeds the frame time to Advance, which moves the
 * position and marks the widget changed; the rebuild then reaches OnFill, which looks up the
 * sprite's texture rectangle and leaves the geometry to FillScrolling.
 */
#include "ui/ScrollingSprite.h"

#include <cmath>

#include "platform/engine/Time.h"

namespace brimble {

using engine::Color;
using engine::Rect;
using engine::Vector2;
using engine::Vector3;

void ScrollingSprite::OnUpdate() {
    SpriteWidget::OnUpdate();
    Advance(engine::Time::deltaTime());
}

void ScrollingSprite::Advance(float frameTime) {
    if (!_moving || MoveSpeed == 0) return;
    // The sign of MoveSpeed is dropped here and applied in FillScrolling. At speed 150 and width
    // 300, a frame of 0.02 s adds 0.01, so one full pass takes 2 seconds.
    _uvOffset += std::fabs(MoveSpeed) * frameTime / static_cast<float>(width());
    if (_uvOffset > 1) _uvOffset = 0;
    MarkAsChanged();
}

void ScrollingSprite::OnFill(std::vector<Vector3>& verts, std::vector<Vector2>& uvs, std::vector<Color>& cols) {
    const engine::Texture* tex = mainTexture();
    if (!tex) return;
    const engine::Sprite* s = GetAtlasSprite();
    if (!s) return;
    FillScrolling(verts, uvs, cols, toolkit::ConvertToTexCoords(s->rect, tex->width, tex->height));
}

void ScrollingSprite::FillScrolling(std::vector<Vector3>& verts, std::vector<Vector2>& uvs, std::vector<Color>& cols,
                                    const Rect& outer) {
    const engine::Vector4 d = drawingDimensions();
    const float x0 = d.x, y0 = d.y, x1 = d.z, y1 = d.w;
    const float uL = outer.x, vB = outer.y, uR = outer.x + outer.width, vT = outer.y + outer.height;
    const Color c = drawingColorFloat();
    const float t = MoveSpeed < 0 ? 1 - _uvOffset : _uvOffset;
    // With x from 0 to 100 and t = 0.25, the split is at 75: the first quad shows the last three
    // quarters of the sprite on 0 to 75, the second its first quarter on 75 to 100.
    const float xs = x0 + (x1 - x0) * (1 - t);
    const float du = (uR - uL) * t;
    AddQuad(verts, uvs, cols, {x0, y0}, {xs, y1}, {uL + du, vB}, {uR, vT}, c);
    if (!(t > 0)) return;
    const float e = pixelSize() * OffsetScale;
    AddQuad(verts, uvs, cols, {xs - e, y0}, {x1, y1}, {uL, vB}, {uL + du, vT}, c);
}

}  // namespace brimble
