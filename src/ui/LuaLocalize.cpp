#include "ui/LuaLocalize.h"

#include "framework/ScriptHost.h"
#include "framework/Util.h"

namespace brimble {

// From the engine's notifications the call is guarded (a missing or raising function is
// logged the host's way); called by a script, OnLuaLocalize raises back into it.
void LuaLocalize::Start() {
    mStarted = true;
    ScriptCall::Run("LocalizationManager.DoLocalize", [this] { OnLuaLocalize(); });
}

void LuaLocalize::OnEnable() {
    if (mStarted) ScriptCall::Run("LocalizationManager.DoLocalize", [this] { OnLuaLocalize(); });
}

void LuaLocalize::OnLuaLocalize() {
    Util::CallMethod("LocalizationManager", "DoLocalize",
                     {ScriptValue(static_cast<engine::Object*>(gameObject())), ScriptValue(key)});
}

}  // namespace brimble
