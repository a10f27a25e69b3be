/*
 * Owns the Lua state and drives the scripts' per-frame events. Awake builds the state from the
 * search folders, the decipher function and the bindings, StartMain runs the main script and lets
 * the beats begin, and Update and LateUpdate fire them through ScriptCall::Run, which logs a
 * handler's failure and lets the frame go on. Bindings and decipher function are static and shared
 * by all managers; Awake reads them, so they have to be set before it runs.
 */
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
// A binding must not add or clear bindings, since changing the vector would invalidate this loop.
void LuaManager::ApplyBindings(script::LuaState& lua) {
    for (auto& binding : Bindings()) binding(lua);
}
void LuaManager::SetDecipher(Decipher decipher) { DecipherSlot() = std::move(decipher); }

std::vector<std::string> LuaManager::SearchFolders() {
    if (AppConst::DebugMode) {
        const std::string root = AppConst::FrameworkRoot();
        return {root + "/Lua", root + "/LuaLib"};
    }
    // No separator is added, so the data path has to end with one.
    return {Util::DataPath() + "lua"};
}

// Constructor and destructor are defined here because LuaState is only forward-declared in the
// header, and unique_ptr needs the whole type to delete it.
LuaManager::LuaManager() = default;
LuaManager::~LuaManager() = default;

void LuaManager::Awake() {
    ScriptCall::ResetCounts();  // a new script state: missing functions are logged again
    script::LuaState::Options options;
    options.SearchFolders = SearchFolders();
    options.DecipherFile = DecipherSlot();
    m_lua = std::make_unique<script::LuaState>(std::move(options));
    ApplyBindings(*m_lua);
}

void LuaManager::StartMain() {
    // Checked before startBeats exists, so a closed host throws without starting the beats. A
    // throw further down starts them while the exception unwinds.
    if (!m_lua || !m_lua->IsOpen()) throw std::logic_error("LuaScriptMgr: the script host is closed");
    // The per-frame events start also when Main.lua or Main fails: the caller reports the
    // failure and the host goes on.
    struct StartBeats {
        LuaManager* manager;
        ~StartBeats() { manager->m_beatsStarted = true; }
    } startBeats{this};
    m_lua->DoFile("Main.lua");
    script::LuaFunctionRef main = m_lua->GetFunction("Main");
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
    if (!m_lua || !m_lua->IsOpen()) throw std::logic_error("LuaScriptMgr: the script host is closed");
    m_lua->DoFile(modulePath);
}

void LuaManager::CallFunction(const std::string& module, const std::string& function, const ScriptArgs& args) {
    if (!m_lua || !m_lua->IsOpen()) throw std::logic_error("LuaScriptMgr: the script host is closed");
    const std::string name = module + "." + function;
    script::LuaFunctionRef ref = m_lua->GetFunction(name);
    // A type of its own lets ScriptCall::Run count repeated misses and log only the first.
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
    m_beatsStarted = false;
    // Read before the close, so closing again, as OnDestroy does after an explicit Close, does not
    // end the repeats twice. The LuaState object itself is kept, and lua() goes on returning it.
    const bool wasOpen = m_lua && m_lua->IsOpen();
    if (m_lua) m_lua->Close();
    // The state's repeated errors (finalizers run by the close included): their counts are
    // printed, and the next state's errors print in full.
    if (wasOpen) engine::Log::EndRepeats();
}

void LuaManager::Update() {
    if (!m_beatsStarted || !m_lua || !m_lua->IsOpen()) return;
    // Frame time is saved up and spent in steps of 0.02 s: a 0.05 s frame from zero fires two
    // steps and carries about 0.01 s into the next frame. A 0.3 s frame fires the maximum of five,
    // and the 0.2 s left is more than one step, so it is dropped.
    m_fixedAccumulator += engine::Time::deltaTime();
    for (int i = 0; i < kMaxFixedStepsPerFrame && m_fixedAccumulator >= kFixedStep; ++i) {
        m_fixedAccumulator -= kFixedStep;
        ScriptCall::Run("FixedUpdateBeat", [&] { m_lua->FireFixedUpdateBeat(kFixedStep); });
    }
    if (m_fixedAccumulator > kFixedStep) m_fixedAccumulator = 0;  // far behind: drop the backlog
    ScriptCall::Run("UpdateBeat",
                    [&] { m_lua->FireUpdateBeat(engine::Time::deltaTime(), engine::Time::unscaledDeltaTime()); });
}

void LuaManager::LateUpdate() {
    // The state is tested again because a handler run by Update may have closed it in the same
    // frame.
    if (m_beatsStarted && m_lua && m_lua->IsOpen()) ScriptCall::Run("LateUpdateBeat", [&] { m_lua->FireLateUpdateBeat(); });
}

void LuaManager::OnDestroy() { Close(); }

}  // namespace brimble
