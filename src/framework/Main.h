#pragma once
// The entry and restart components of the manager host.
#include "framework/Base.h"

namespace brimble {

// When it starts: drops any facade made earlier, then creates the facade and runs its
// start-up, which adds the managers.
class Main : public Base {
protected:
    void Start() override;
};

// 0.1 s after it starts: destroys the manager host at once, then loads the first scene.
class RestartGame : public Base {
protected:
    void Start() override;
};

}  // namespace brimble
