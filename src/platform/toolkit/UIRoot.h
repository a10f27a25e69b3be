#pragma once
// UIRoot: the top object of a piece of UI (a panel made from a bundle carries one). It maps
// the UI's design resolution (manualWidth x manualHeight units) onto the screen:
//
//   fitWidth  fitHeight  scale (screen pixels per design unit)
//   true      true       min(screen width / manualWidth, screen height / manualHeight):
//                        the whole design is visible
//   true      false      screen width / manualWidth: the design width fills the screen
//   false     true       screen height / manualHeight: the design height fills the screen
//   false     false      1: one design unit is one pixel
//
// UpdateScale puts the root at the centre of the screen (so root coordinates have their
// origin there) with that scale on x and y (z stays 1) and, with updateAnchors, places every
// Anchor below the root again. The root does this when it starts and whenever the screen
// size changes; the panel manager also calls it after changing the fit flags.
#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

namespace brimble::toolkit {

class UIRoot : public engine::Component {
public:
    int manualWidth = 1280;
    int manualHeight = 720;
    bool fitWidth = false;
    bool fitHeight = true;

    // Screen pixels per design unit under the current flags and screen size.
    float scaleFactor() const;
    // The screen's size in the root's units (what an anchor can reach).
    engine::Vector2 visibleSize() const;
    void UpdateScale(bool updateAnchors = true);

    // The nearest root on the object or above it, or null.
    static UIRoot* Find(const engine::GameObject* object);

protected:
    void Start() override;
    void Update() override;

private:
    int m_screenWidth = 0, m_screenHeight = 0;  // the size of the last update
};

}  // namespace brimble::toolkit
