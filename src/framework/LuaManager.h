#pragma once
// The script host manager ("LuaScriptMgr"). At its creation it makes the Lua state with the
// native modules and every exposure registered with AddBinding, its loader searching the
// data folder's "lua" folder (with DebugMode: the two development folders under the
// framework root) and deciphering each file with DecryptLuaBuffer under KeyValueLua.
// StartMain runs "Main.lua", calls its function Main once (releasing the reference) and
// starts the per-frame events: UpdateBeat each frame with the frame time and the unscaled
// frame time, LateUpdateBeat after the late update, FixedUpdateBeat at a fixed 50 Hz. The
// events start also when Main.lua or Main fails; the failure is then thrown to the caller.
// CallFunction throws ScriptFunctionMissing for a function the scripts do not define.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Base.h"
#include "framework/ScriptHost.h"

namespace brimble {

namespace script {
class LuaState;
}

class LuaManager : public Manager, public IScriptHost {
public:
    using Binding = std::function<void(script::LuaState&)>;
    using Decipher = std::function<std::string(const std::string& fileBytes, const std::string& path)>;

    // Exposures run on every new state, in the order added (the program adds them once).
    static void AddBinding(Binding binding);
    static void ClearBindings();
    // Runs every registered exposure on `lua` (also used to write the script API reference).
    static void ApplyBindings(script::LuaState& lua);
    // How script files are deciphered (the program sets DecryptLuaBuffer under KeyValueLua).
    static void SetDecipher(Decipher decipher);
    // The search folders a new state gets: data folder + "lua", or with DebugMode the two
    // development folders under the framework root.
    static std::vector<std::string> SearchFolders();

    LuaManager();
    ~LuaManager() override;

    // IScriptHost
    void StartMain() override;
    void DoFile(const std::string& modulePath) override;
    void CallFunction(const std::string& module, const std::string& function, const ScriptArgs& args) override;
    void Close() override;

    script::LuaState* lua() const { return m_lua.get(); }
    bool started() const { return m_beatsStarted; }

protected:
    void Awake() override;
    void Update() override;
    void LateUpdate() override;
    void OnDestroy() override;

private:
    std::unique_ptr<script::LuaState> m_lua;
    bool m_beatsStarted = false;
    double m_fixedAccumulator = 0;
};

}  // namespace brimble
