#pragma once
// InverseSlicedSprite: a sprite widget cut into three columns and three rows along its
// borders that, on every axis that is not mirrored, keeps the centre piece at the sprite's
// own pixel size in the middle of the widget and stretches the border pieces over the rest.
// On a mirrored axis it slices as the ordinary sprite does (borders at their own size, the
// centre stretched), with the texture mirrored.
//
// Only the fill hook is replaced. It draws in the sliced sprite type only: any other type,
// or a sprite whose borders are all 0, appends nothing (the post-fill slot still runs); a
// missing texture or sprite record appends nothing and skips the post-fill slot. Quads come
// in (column, row) order (0,0), (0,1), (0,2), (1,0), ... (2,2), four corners each
// (bottom-left, top-left, top-right, bottom-right of the unmirrored layout); an invisible
// centre leaves out (1,1). A widget narrower (lower) than the centre piece gets cuts outside
// its rectangle, emitted as computed.
#include "platform/engine/Assets.h"
#include "platform/toolkit/SpriteWidget.h"

namespace brimble {

class InverseSlicedSprite : public toolkit::SpriteWidget {
public:
    engine::Rect mInnerUV{};  // refreshed by every fill
    engine::Rect mOuterUV{};

    // Record width - left border - right border; 1 without a sprite record.
    int FillWidth();
    // Record height - bottom border - top border; 1 without a sprite record.
    int FillHeight();

    void OnFill(std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs,
                std::vector<engine::Color>& cols) override;
    void SlicedFill(std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs,
                    std::vector<engine::Color>& cols);
};

}  // namespace brimble
