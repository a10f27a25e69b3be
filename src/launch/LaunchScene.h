#pragma once
// The first scene: the launch screen (StartUp with its labels, logo and hint dialog), the
// terminal presentation, the single address resolver, and the inactive manager host
// "GameManager" carrying Main.
#include "launch/TerminalView.h"

namespace brimble {

struct LaunchSceneOptions {
    TerminalView::Options terminal;
    bool withTerminal = true;
    // The launch screen's design resolution (its UI root fits it into the screen).
    int designWidth = 1280, designHeight = 720;
};

// Builds the scene's objects; register it as scene 0 (Engine::RegisterScene).
void BuildLaunchScene(const LaunchSceneOptions& options);

// The logo's animations: "Loading" (looping) and "Idle".
std::shared_ptr<const skeleton::SkeletonData> LogoSkeleton();

}  // namespace brimble
