#include "ui/InverseSlicedSprite.h"

namespace brimble {

using engine::Color;
using engine::Vector2;
using engine::Vector3;
using engine::Vector4;
using toolkit::Flip;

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
    auto& X = mTempPos;  // (Xk, Yk)
    auto& U = mTempUVs;  // (Uk, Vk)
    X[0] = {d.x, d.y};
    X[3] = {d.z, d.w};

    const int halfW = width() / 2, halfH = height() / 2;
    const int halfSw = static_cast<int>(s->rect.width) / 2, halfSh = static_cast<int>(s->rect.height) / 2;
    const float xMinO = mOuterUV.x, xMaxO = mOuterUV.x + mOuterUV.width;
    const float xMinI = mInnerUV.x, xMaxI = mInnerUV.x + mInnerUV.width;
    const float yMinO = mOuterUV.y, yMaxO = mOuterUV.y + mOuterUV.height;
    const float yMinI = mInnerUV.y, yMaxI = mInnerUV.y + mInnerUV.height;

    if (flip() == Flip::Horizontally || flip() == Flip::Both) {
        X[1].x = X[0].x + bR;
        X[2].x = X[3].x - bL;
        U[0].x = xMaxO;
        U[1].x = xMaxI;
        U[2].x = xMinI;
        U[3].x = xMinO;
    } else {
        X[1].x = X[0].x + (static_cast<float>(halfW) - (static_cast<float>(halfSw) - bL));
        X[2].x = X[3].x - (static_cast<float>(halfW) - (static_cast<float>(halfSw) - bR));
        U[0].x = xMinO;
        U[1].x = xMinI;
        U[2].x = xMaxI;
        U[3].x = xMaxO;
    }
    if (flip() == Flip::Vertically || flip() == Flip::Both) {
        X[1].y = X[0].y + bT;
        X[2].y = X[3].y - bB;
        U[0].y = yMaxO;
        U[1].y = yMaxI;
        U[2].y = yMinI;
        U[3].y = yMinO;
    } else {
        // The lower cut uses the top border and the upper cut the bottom border.
        X[1].y = X[0].y + (static_cast<float>(halfH) - (static_cast<float>(halfSh) - bT));
        X[2].y = X[3].y - (static_cast<float>(halfH) - (static_cast<float>(halfSh) - bB));
        U[0].y = yMinO;
        U[1].y = yMinI;
        U[2].y = yMaxI;
        U[3].y = yMaxO;
    }

    const bool hideCentre = centerType() == toolkit::CenterType::Invisible;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (hideCentre && i == 1 && j == 1) continue;
            AddQuad(verts, uvs, cols, {X[i].x, X[j].y}, {X[i + 1].x, X[j + 1].y}, {U[i].x, U[j].y},
                    {U[i + 1].x, U[j + 1].y}, c);
        }
}

}  // namespace brimble
