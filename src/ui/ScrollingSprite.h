#pragma once
// ScrollingSprite: a sprite widget whose picture scrolls endlessly sideways inside its
// rectangle. While Moving, every frame advances the texture offset by |MoveSpeed| x frame
// time / width (a fraction of the sprite's width; past 1 it restarts at 0) and marks the
// widget changed; the fill draws two quads split at the offset so that what leaves one side
// comes back on the other. A positive speed moves the picture toward -x, a negative one
// toward +x. The second quad overlaps the first by pixelSize x OffsetScale local units.
//
// The fill does not look at the sprite type and does not run the post-fill slot; a missing
// texture or sprite record appends nothing. A fill appends at most 8 vertices.
#include "platform/engine/Assets.h"
#include "platform/toolkit/SpriteWidget.h"

namespace brimble {

class ScrollingSprite : public toolkit::SpriteWidget {
public:
    float MoveSpeed = 150;
    float OffsetScale = 1;

    bool Moving() const { return _moving; }
    void SetMoving(bool moving) {
        if (moving != _moving) _moving = moving;
    }
    float uvOffset() const { return _uvOffset; }
    // For tests and scripts that place the picture: the scroll position, 0 to 1.
    void SetUvOffset(float offset) { _uvOffset = offset; }

    void OnFill(std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs,
                std::vector<engine::Color>& cols) override;
    void FillScrolling(std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs,
                       std::vector<engine::Color>& cols, const engine::Rect& outer);
    // One step of the per-frame update with a frame time (OnUpdate uses the engine's).
    void Advance(float frameTime);

protected:
    void OnUpdate() override;

private:
    float _uvOffset = 0;
    bool _moving = false;
};

}  // namespace brimble
