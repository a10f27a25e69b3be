/*
 * Stateless helpers that build folder paths from the engine's roots, pass script calls to the
 * registered script host and give memory back on request.
 */
#include "framework/Util.h"

#include <malloc.h>

#include <cctype>

#include "framework/AppConst.h"
#include "framework/Facade.h"
#include "framework/LuaManager.h"
#include "framework/NotiConst.h"
#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Resources.h"
#include "platform/script/LuaState.h"

namespace brimble {

std::string Util::DataPath() {
    std::string name = AppConst::AppName;
    // tolower is only defined for EOF and unsigned char values, so a negative char must be cast
    // first.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return engine::Paths::DataRoot() + "/" + name + "/";
}

std::string Util::ContentPath() { return engine::Paths::ContentRoot() + "/"; }

bool Util::CallMethod(const std::string& module, const std::string& function, const ScriptArgs& args) {
    return ScriptCall::ByName(AppFacade::Instance().GetManager<IScriptHost>(ManagerName::Lua), module, function, args);
}

void Util::ClearMemory() {
    malloc_trim(0);
    engine::Resources::UnloadUnusedAssets();
    // Both the manager and its state may be null here, so the collection is skipped until an open
    // state exists.
    if (auto* scripts = AppFacade::Instance().GetManager<LuaManager>(ManagerName::Lua))
        if (script::LuaState* lua = scripts->lua(); lua && lua->IsOpen()) lua->CollectGarbage();
}

}  // namespace brimble
