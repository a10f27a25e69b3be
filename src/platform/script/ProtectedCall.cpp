// The one path of every call from C++ into Lua (see ProtectedCall in LuaFunctionRef.h).
//
// Why everything happens inside one lua_pcall: any Lua API call that allocates may run a step
// of the collector, and a step may run a __gc finalizer that raises. Outside a protected call
// such an error has nowhere to go: it unwinds through C++ frames and leaves the stack with
// values nobody pops. So the C++ side only pushes what cannot allocate (the message handler,
// the entry function, a light userdata with the plan) and lua_pcall's the entry function; the
// entry does the rest: it finds the function, pushes the arguments, calls, and takes the
// result. C++ exceptions from the pushing and taking are caught inside the entry by type
// (std::exception only), so a Lua error unwinding through it passes untouched.
#include <string>

#include "platform/script/LuaCore.h"
#include "platform/script/RunningCall.h"

namespace brimble::script::detail {
namespace {

struct CallPlan {
    LuaCore* core = nullptr;
    const CallTarget* target = nullptr;
    StackStep pushArgs;
    StackStep take;
    int nresults = 0;
    bool lookupOnly = false;  // find the function and run `take`, without calling it

    enum Outcome : std::uint8_t { Ran, NotFound, LoadFailed, BadArguments, BadResult } outcome = Ran;
    std::string detail;
};

// Runs a push or take step; a C++ exception ends the plan with `failure`.
bool RunStep(CallPlan& plan, lua_State* L, StackStep step, CallPlan::Outcome failure) {
    if (!step) return true;
    try {
        step(L);
        return true;
    } catch (const std::exception& e) {
        plan.outcome = failure;
        plan.detail = e.what();
    }
    return false;
}

// Pushes the value of "A.B.F" from the globals; false (with the reason) when it is not a
// function.
bool PushNamed(lua_State* L, std::string_view name, std::string& reason) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        int t = lua_type(L, -1);
        if (t != LUA_TTABLE && t != LUA_TUSERDATA) {
            lua_pop(L, 1);
            return false;
        }
        lua_pushlstring(L, name.data() + start, end - start);
        lua_gettable(L, -2);
        lua_remove(L, -2);
        start = end + 1;
    }
    if (lua_type(L, -1) == LUA_TFUNCTION) return true;
    if (!lua_isnil(L, -1)) reason = std::string("it is a ") + luaL_typename(L, -1);
    lua_pop(L, 1);
    return false;
}

// Pushes what the target calls; false when there is nothing to call.
bool PushTarget(CallPlan& plan, lua_State* L) {
    const CallTarget& target = *plan.target;
    LuaCore& core = *plan.core;
    switch (target.kind) {
        case CallTarget::Named:
            if (PushNamed(L, target.text, plan.detail)) return true;
            plan.outcome = CallPlan::NotFound;
            return false;
        case CallTarget::Reference: lua_rawgeti(L, LUA_REGISTRYINDEX, target.slot->ref); return true;
        case CallTarget::File:
            if (LoadScript(core, target.text, plan.detail)) return true;
            plan.outcome = CallPlan::LoadFailed;
            return false;
        case CallTarget::Source: {
            std::string name(target.chunkName);
            if (luaL_loadbuffer(L, target.text.data(), target.text.size(), name.c_str()) == 0) return true;
            plan.detail = ToStringView(L, -1);
            plan.outcome = CallPlan::LoadFailed;
            return false;
        }
        case CallTarget::Beat:
            lua_rawgeti(L, LUA_REGISTRYINDEX, core.fireRef);
            lua_rawgeti(L, LUA_REGISTRYINDEX, core.beatRefs[target.beat]);
            return true;
        case CallTarget::Collect: lua_gc(L, LUA_GCCOLLECT, 0); return false;
    }
    return false;
}

int CallEntry(lua_State* L) {
    auto* plan = static_cast<CallPlan*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    if (!PushTarget(*plan, L)) return 0;
    if (plan->lookupOnly) {
        RunStep(*plan, L, plan->take, CallPlan::BadResult);
        return 0;
    }
    if (!RunStep(*plan, L, plan->pushArgs, CallPlan::BadArguments)) return 0;
    // Unprotected here on purpose: an error goes to the pcall around this entry, whose handler
    // records the traceback.
    lua_call(L, lua_gettop(L) - 1, plan->nresults);
    if (plan->nresults > 0) RunStep(*plan, L, plan->take, CallPlan::BadResult);
    return 0;
}

std::string WhatOf(const CallTarget& target) {
    switch (target.kind) {
        case CallTarget::Named:
        case CallTarget::File: return std::string(target.text);
        case CallTarget::Reference: return "function reference";
        case CallTarget::Source: return std::string(target.chunkName);
        case CallTarget::Beat: return "beat event";
        case CallTarget::Collect: return "garbage collection";
    }
    return {};
}

// Runs the plan; returns the pcall status, with the message (and traceback) on failure. The
// stack is back at its height on entry.
int RunPlan(CallPlan& plan, std::string& message, std::string& traceback) {
    LuaCore* core = plan.core;
    lua_State* L = core->L;
    if (core->depth >= kMaxCallDepth) {
        message =
            "stack overflow (more than " + std::to_string(kMaxCallDepth) + " nested calls from the host into the scripts)";
        return LUA_ERRRUN;
    }
    if (!lua_checkstack(L, 8)) {
        message = "stack overflow (the Lua stack is full)";
        return LUA_ERRRUN;
    }
    const int base = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->tracebackRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->callEntryRef);
    lua_pushlightuserdata(L, &plan);
    ++core->depth;
    const int status = lua_pcall(L, 1, 0, base + 1);
    --core->depth;
    if (status != 0) {
        message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error object is not a string)";
        if (status == LUA_ERRRUN) traceback.swap(core->lastTraceback);
    }
    core->lastTraceback.clear();
    lua_settop(L, base);
    return status;
}

// A close asked for during the call happens once the outermost call has returned.
void CloseIfPending(LuaCore* core) {
    if (core->depth == 0 && core->closePending) {
        core->CloseNow();
        if (core->deleteWhenClosed) delete core;
    }
}

}  // namespace

void ProtectedCall(LuaCore* core, const CallTarget& target, StackStep pushArgs, int nresults, StackStep takeResult) {
    OpenState(core);
    CallPlan plan;
    plan.core = core;
    plan.target = &target;
    plan.pushArgs = pushArgs;
    plan.take = takeResult;
    plan.nresults = nresults;
    std::string message;
    std::string traceback;
    const bool recorded = core->depth == 0;
    lua_State* const L = core->L;
    if (recorded) RunningCall::Begin(L, WhatOf(target));
    const int status = RunPlan(plan, message, traceback);
    if (recorded) RunningCall::End(L);
    const bool outermost = core->depth == 0;

    // Decide what to throw before a pending close may free the core.
    struct {
        engine::LogType type = engine::LogType::Error;
        std::string message, traceback;
    } report;
    std::unique_ptr<LuaError> error;
    if (status != 0) {
        report.type = engine::LogType::Exception;
        report.message = message;
        report.traceback = traceback;
        error = std::make_unique<LuaError>(message, traceback, outermost);
    } else if (plan.outcome == CallPlan::NotFound) {
        const std::string name(target.text);
        error = std::make_unique<LuaFunctionMissing>(
            "script function '" + name + "' not found" + (plan.detail.empty() ? "" : " (" + plan.detail + ")"), name);
    } else if (plan.outcome != CallPlan::Ran) {
        std::string text = plan.detail;
        if (plan.outcome == CallPlan::BadArguments) text = "cannot pass the arguments to " + WhatOf(target) + ": " + text;
        if (plan.outcome == CallPlan::BadResult) text = "bad result from " + WhatOf(target) + " (" + text + ")";
        report.message = text;
        error = std::make_unique<LuaError>(text, std::string(), outermost);
    }
    if (error && outermost && !report.message.empty()) core->Report(report.type, report.message, report.traceback);
    CloseIfPending(core);
    if (!error) return;
    if (auto* missing = dynamic_cast<LuaFunctionMissing*>(error.get())) throw LuaFunctionMissing(*missing);
    throw LuaError(*error);
}

bool ProtectedLookup(LuaCore* core, std::string_view qualifiedName, StackStep take) {
    OpenState(core);
    CallTarget target;
    target.kind = CallTarget::Named;
    target.text = qualifiedName;
    CallPlan plan;
    plan.core = core;
    plan.target = &target;
    plan.take = take;
    plan.lookupOnly = true;
    std::string message;
    std::string traceback;
    const int status = RunPlan(plan, message, traceback);
    const bool outermost = core->depth == 0;
    if (status != 0) {
        if (outermost) core->Report(engine::LogType::Exception, message, traceback);
        CloseIfPending(core);
        throw LuaError(message, traceback, outermost);
    }
    CloseIfPending(core);
    if (plan.outcome == CallPlan::BadResult) throw LuaError(plan.detail);
    return plan.outcome == CallPlan::Ran;
}

void InstallCallEntry(LuaCore& core) {
    lua_pushcfunction(core.L, &CallEntry);
    core.callEntryRef = luaL_ref(core.L, LUA_REGISTRYINDEX);
}

}  // namespace brimble::script::detail
