#pragma once
// LuaLocalize: asks the scripts to localize its object under `key`, by calling
// LocalizationManager.DoLocalize(object, key): once when the component starts and again
// each time it is enabled after that. The enable that precedes the start does nothing, so
// the first activation localizes exactly once. The key is passed unchanged, also when empty.
// A missing script function or a script error is not caught here: it reaches the engine's
// notification, which logs it.
#include <string>

#include "platform/engine/Component.h"

namespace brimble {

class LuaLocalize : public engine::Component {
public:
    std::string key;

    void OnLuaLocalize();
    bool started() const { return mStarted; }

protected:
    void Start() override;
    void OnEnable() override;

private:
    bool mStarted = false;
};

}  // namespace brimble
