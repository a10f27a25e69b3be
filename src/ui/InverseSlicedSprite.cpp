/*
 * Computes the cut lines of a nine-piece sprite whose centre stays in the middle while the borders
 * stretch. OnFill refreshes the texture rectangles, has SlicedFill place the cuts and append the
 * quads, then runs the post-fill step. SlicedFill relies on those rectangles and on scratch arrays
 * kept in the widget.
 */
#include "ui/InverseSlicedSprite.h"

namespace brimble {

using engine::Color;
using engine::Vector2;
using engine::Vector3;
using engine::Vector4;

int InverseSlicedSprite::FillWidth() {
    const engine::Sprite* s = GetAtlasSprite();
    if (!s) return 1;
    return static_cast<int>(s->rect.width) - static_cast<int>(s->border.x) - static_cast<int>(s->border.z);
}

int InverseSlicedSprite::FillHeight() {
    const engine::Sprite* s = GetAtlasSprite();
    if (!s) return 1;
    return static_cast<int>(s->rect.height) - static_cast<int>(s->border.y) - static_cast<int>(s->border.w);
}

void InverseSlicedSprite::OnFill(std::vector<Vector3>& verts, std::vector<Vector2>& uvs, std::vector<Color>& cols) {
    if (!SpriteUVs(mOuterUV, mInnerUV)) return;
    // Taken before anything is appended, since the lists may already hold vertices; it marks where
    // this fill's own begin.
    const int offset = static_cast<int>(verts.size());
    if (type() == toolkit::SpriteType::Sliced) SlicedFill(verts, uvs, cols);
    RunPostFill(offset, verts, uvs, cols);
}

void InverseSlicedSprite::SlicedFill(std::vector<Vector3>& verts, std::vector<Vector2>& uvs, std::vector<Color>& cols) {
    const engine::Sprite* s = GetAtlasSprite();
    if (!s) return;
    const Vector4 border = s->border;
    const float ps = pixelSize();
    const float bL = border.x * ps, bB = border.y * ps, bR = border.z * ps, bT = border.w * ps;
    if (bL == 0 && bB == 0 && bR == 0 && bT == 0) return;
    const Color c = drawingColor().ToColor();
    const Vector4 d = drawingDimensions();
    auto& X = m_tempPos;  // (Xk, Yk); the texture values (Uk, Vk) go to m_tempUVs
    X[0] = {d.x, d.y};
    X[3] = {d.z, d.w};
    const float halfW = static_cast<float>(width() / 2), halfH = static_cast<float>(height() / 2);
    // The sprite's size is halved as an integer, so a width of 61 gives 30.
    const float halfSw = static_cast<float>(static_cast<int>(s->rect.width) / 2);
    const float halfSh = static_cast<float>(static_cast<int>(s->rect.height) / 2);
    if (MirrorsX(flip())) {
        // Mirrored, the texture's right border lies on the left, so the left column takes its
        // width.
        X[1].x = X[0].x + bR;
        X[2].x = X[3].x - bL;
    } else {
        // The centre keeps its pixel width in the middle; the sides take the rest.
        X[1].x = X[0].x + (halfW - (halfSw - bL));
        X[2].x = X[3].x - (halfW - (halfSw - bR));
    }
    if (MirrorsY(flip())) {
        X[1].y = X[0].y + bT;
        X[2].y = X[3].y - bB;
    } else {
        // The lower cut uses the top border and the upper cut the bottom border.
        X[1].y = X[0].y + (halfH - (halfSh - bT));
        X[2].y = X[3].y - (halfH - (halfSh - bB));
    }
    SliceTexCoords(mOuterUV, mInnerUV);
    AddSlices(verts, uvs, cols, c);
}

}  // namespace brimble
