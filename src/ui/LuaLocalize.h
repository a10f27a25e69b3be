#pragma once
// LuaLocalize: asks the scripts to localize its object under `key`, by calling
// LocalizationManager.DoLocalize(object, key): once when the component starts and again
// each time it is enabled after that. The enable that precedes the start does nothing, so
// the first activation localizes exactly once. The key is passed unchanged, also when empty.
// The call goes through ScriptCall: a missing script function or a script error is logged and
// the host goes on.
#include <string>

#include "platform/engine/Component.h"

namespace brimble {

class LuaLocalize : public engine::Component {
public:
    std::string key;

    // False when the call did not run to its end (ScriptCall::LastError() says why).
    bool OnLuaLocalize();
    bool started() const { return mStarted; }

protected:
    void Start() override;
    void OnEnable() override;

private:
    bool mStarted = false;
};

}  // namespace brimble
