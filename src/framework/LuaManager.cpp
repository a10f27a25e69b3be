#include "framework/LuaManager.h"

#include "framework/AppConst.h"
#include "framework/LuaBridge.h"
#include "framework/Util.h"
#include "platform/engine/Log.h"
#include "platform/engine/Time.h"
#include "platform/script/LuaState.h"

namespace brimble {
namespace {
std::vector<LuaManager::Binding>& Bindings() {
    static std::vector<LuaManager::Binding> bindings;
    return bindings;
}
LuaManager::Decipher& DecipherSlot() {
    static LuaManager::Decipher decipher;
    return decipher;
}
constexpr double kFixedStep = 0.02;
constexpr int kMaxFixedStepsPerFrame = 5;
}  // namespace

void LuaManager::AddBinding(Binding binding) { Bindings().push_back(std::move(binding)); }
void LuaManager::ClearBindings() { Bindings().clear(); }
void LuaManager::ApplyBindings(script::LuaState& lua) {
    for (auto& binding : Bindings()) binding(lua);
}
void LuaManager::SetDecipher(Decipher decipher) { DecipherSlot() = std::move(decipher); }

std::vector<std::string> LuaManager::SearchFolders() {
    if (AppConst::DebugMode) {
        const std::string root = AppConst::FrameworkRoot();
        return {root + "/Lua", root + "/LuaLib"};
    }
    return {Util::DataPath() + "lua"};
}

LuaManager::LuaManager() = default;
LuaManager::~LuaManager() = default;

void LuaManager::Awake() {
    script::LuaState::Options options;
    options.SearchFolders = SearchFolders();
    options.DecipherFile = DecipherSlot();
    _lua = std::make_unique<script::LuaState>(std::move(options));
    ApplyBindings(*_lua);
}

void LuaManager::StartMain() {
    if (!_lua || !_lua->IsOpen()) throw std::logic_error("LuaScriptMgr: the script host is closed");
    // The per-frame events start also when Main.lua or Main fails: the caller reports the
    // failure and the host goes on.
    struct StartBeats {
        LuaManager* manager;
        ~StartBeats() { manager->_beatsStarted = true; }
    } startBeats{this};
    _lua->DoFile("Main.lua");
    script::LuaFunctionRef main = _lua->GetFunction("Main");
    if (!main) {
        engine::Log::Error("LuaScriptMgr: Main.lua defines no function Main");
    } else {
        try {
            main.Call();
        } catch (...) {
            main.Release();
            throw;
        }
        main.Release();
    }
}

void LuaManager::DoFile(const std::string& modulePath) {
    if (!_lua || !_lua->IsOpen()) throw std::logic_error("LuaScriptMgr: the script host is closed");
    _lua->DoFile(modulePath);
}

void LuaManager::CallFunction(const std::string& module, const std::string& function, const ScriptArgs& args) {
    if (!_lua || !_lua->IsOpen()) throw std::logic_error("LuaScriptMgr: the script host is closed");
    const std::string name = module + "." + function;
    script::LuaFunctionRef ref = _lua->GetFunction(name);
    if (!ref) throw ScriptFunctionMissing(module, function);
    try {
        CallWithArgs(ref, args);
    } catch (...) {
        ref.Release();
        throw;
    }
    ref.Release();
}

void LuaManager::Close() {
    _beatsStarted = false;
    if (_lua) _lua->Close();
}

void LuaManager::Update() {
    if (!_beatsStarted || !_lua || !_lua->IsOpen()) return;
    _fixedAccumulator += engine::Time::deltaTime();
    for (int i = 0; i < kMaxFixedStepsPerFrame && _fixedAccumulator >= kFixedStep; ++i) {
        _fixedAccumulator -= kFixedStep;
        ScriptCall::Run("FixedUpdateBeat", [&] { _lua->FireFixedUpdateBeat(kFixedStep); });
    }
    if (_fixedAccumulator > kFixedStep) _fixedAccumulator = 0;  // far behind: drop the backlog
    ScriptCall::Run("UpdateBeat", [&] { _lua->FireUpdateBeat(engine::Time::deltaTime(), engine::Time::unscaledDeltaTime()); });
}

void LuaManager::LateUpdate() {
    if (_beatsStarted && _lua && _lua->IsOpen()) ScriptCall::Run("LateUpdateBeat", [&] { _lua->FireLateUpdateBeat(); });
}

void LuaManager::OnDestroy() { Close(); }

}  // namespace brimble
