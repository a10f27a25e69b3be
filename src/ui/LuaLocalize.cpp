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

bool LuaLocalize::OnLuaLocalize() {
    return Util::CallMethod("LocalizationManager", "DoLocalize",
                            {ScriptValue(static_cast<engine::Object*>(gameObject())), ScriptValue(key)});
}

}  // namespace brimble
