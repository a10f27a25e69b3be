#include "ui/LuaLocalize.h"

#include "framework/Util.h"

namespace brimble {

void LuaLocalize::Start() {
    mStarted = true;
    OnLuaLocalize();
}

void LuaLocalize::OnEnable() {
    if (mStarted) OnLuaLocalize();
}

void LuaLocalize::OnLuaLocalize() {
    Util::CallMethod("LocalizationManager", "DoLocalize",
                     {ScriptValue(static_cast<engine::Object*>(gameObject())), ScriptValue(key)});
}

}  // namespace brimble
