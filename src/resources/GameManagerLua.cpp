#include "resources/GameManagerLua.h"

#include <optional>

#include "framework/LuaBridge.h"
#include "platform/script/LuaState.h"
#include "resources/GameManager.h"

namespace brimble {

using script::LuaFunctionRef;

namespace {
// A function given by the scripts, or nil: stored by the game manager, which releases it.
ScriptFunction Stored(std::optional<LuaFunctionRef>& ref) { return ref ? MakeScriptFunction(std::move(*ref)) : nullptr; }
}  // namespace

void BindGameManager(script::LuaState& lua) {
    lua.Enum("ResourceState", "States of the resource state machine (GameManager).").Values(kResourceStateNames);

    lua.Class<GameManager>(
           "GameManager",
           "The resource state machine: extraction, updates, the script host's start and the per-frame calls "
           "into the scripts. AppFacade.Instance:GetManager(\"GameManager\").")
        .Method(
            "CheckExtractGameResource",
            [](GameManager& m, std::optional<LuaFunctionRef> onExtractProgress,
               std::optional<LuaFunctionRef> onUpdateProgress, std::optional<LuaFunctionRef> onUpdateError,
               std::optional<LuaFunctionRef> onUpdateQuery) {
                m.CheckExtractGameResource(Stored(onExtractProgress), Stored(onUpdateProgress), Stored(onUpdateError),
                                           Stored(onUpdateQuery));
            },
            "gm:CheckExtractGameResource(onExtractProgress, onUpdateProgress, onUpdateError, "
            "onUpdateQuery): starts (or restarts) the game phase; each function may be nil. "
            "onExtractProgress(done, count) onUpdateProgress(fileNumber, fileCount, mibReceived, "
            "mibTotal) onUpdateError(message) onUpdateQuery(mib): answer with "
            "gm:OnUpdateQueryResult(update)")
        .Method(
            "FinishHint", [](GameManager& m) { m.FinishHint(); },
            "gm:FinishHint(): the launcher's hint display is finished.")
        .Method(
            "FinishResourceUpdate", [](GameManager& m) { m.FinishResourceUpdate(); },
            "gm:FinishResourceUpdate(): ends the resource update with the files there are.")
        .Method(
            "OnUpdateQueryResult", [](GameManager& m, bool update) { m.OnUpdateQueryResult(update); },
            "gm:OnUpdateQueryResult(update): true downloads the update, false ends the pass.")
        .Method(
            "OnLaunchResourceInited", [](GameManager& m) { m.OnLaunchResourceInited(); },
            "gm:OnLaunchResourceInited(): starts the script host and the launcher script.")
        .Method(
            "Update", [](GameManager& m) { m.Update(); },
            "gm:Update(): the per-frame step (Launcher.Update or Game.Update with the frame time).");
    ScriptObjectTypes::Register<GameManager>();
}

}  // namespace brimble
