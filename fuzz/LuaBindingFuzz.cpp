// The script face of the host: a Lua driver, generated from what the bindings put in the
// state, calls every bound function and method with arguments of every Lua type chosen by
// the input (and with values earlier calls returned, so objects of one class reach another's
// methods). A bound function may raise a Lua error for arguments it cannot use; it must never
// crash, leak a C++ exception or leave the state unusable.
#include <chrono>
#include <cstdio>
#include <string>

#include "FuzzInput.h"
#include "codec/DataDecodeLua.h"
#include "config/GlobalLua.h"
#include "diag/DiagLua.h"
#include "framework/FrameworkLua.h"
#include "launch/TerminalViewLua.h"
#include "net/HttpManagerLua.h"
#include "panels/PanelManagerLua.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpClient.h"
#include "platform/script/LuaState.h"
#include "resources/GameManagerLua.h"
#include "resources/ObjectPoolManagerLua.h"
#include "resources/ResourceManagerLua.h"
#include "resources/SoundManagerLua.h"
#include "ui/LuaBehaviourLua.h"
#include "ui/SceneComponentsLua.h"
#include "ui/UiLua.h"

using namespace brimble;

namespace {

// Collects the functions the bindings added (globals that were not there before), in name
// order, leaving out the ones that would end the process, open a browser or send requests.
const char* kDriver = R"LUA(
local baseline = ...
local skip = { ["Application.Quit"] = true, ["Global.OpenURL"] = true,
               ["HttpManager.SendRequest"] = true, ["HttpManager.SendDownload"] = true,
               ["Prefs.Save"] = true, ["LuaScriptMgr.DoFile"] = true,
               ["LogTracker.Clean"] = true, ["NotificationScheduler.ScheduleNotification"] = true }
local targets, seen, members, memberList = {}, {}, {}, {}
local function skipped(name) return skip[name] or name == "Quit" or name == "OpenURL" or name == "SendRequest"
  or name == "SendDownload" or name == "Save" or name == "DoFile" or name == "Clean"
  or name == "ScheduleNotification" end
local proxies = {}  -- the class and enumeration tables, also offered as arguments
-- A bound class is a proxy whose tables hide behind metatables and the upvalues of the
-- index functions; the driver walks them (with the debug library) for functions and member
-- names. Names seen anywhere become members to read, write and call on any value.
local function walk(prefix, v, depth)
  if depth > 4 or v == nil or seen[v] then return end
  local tv = type(v)
  if tv ~= "table" and tv ~= "function" and tv ~= "userdata" then return end
  seen[v] = true
  if tv == "table" then
    local keys = {}
    for k in pairs(v) do if type(k) == "string" then keys[#keys + 1] = k end end
    table.sort(keys)
    for _, k in ipairs(keys) do
      if not members[k] and not k:match("^__") then members[k] = true; memberList[#memberList + 1] = k end
      local x = rawget(v, k)
      local name = prefix .. k
      -- Metamethods are the binding's own machinery (a script reaches them only through the
      -- debug library): calling __gc on a live object would free it under its owner.
      if type(x) == "function" and not skip[name] and not skipped(k) and not k:match("^__") then targets[#targets + 1] = { name = name, f = x } end
      walk(name .. ".", x, depth + 1)
    end
  elseif tv == "function" then
    for i = 1, 8 do
      local n, up = debug.getupvalue(v, i)
      if n == nil then break end
      if type(up) == "table" then walk(prefix, up, depth + 1) end
    end
  end
  walk(prefix, debug.getmetatable(v), depth + 1)
end
local names = {}
for k in pairs(_G) do if type(k) == "string" and not baseline[k] then names[#names + 1] = k end end
table.sort(names)
for _, k in ipairs(names) do proxies[#proxies + 1] = _G[k]; walk(k .. ".", _G[k], 1) end
table.sort(memberList)
local function member(i) return memberList[(i % #memberList) + 1] end
-- Recursion that stays inside the runtime's C functions, with the fuzzed value called on the
-- way down: it must end in an error, never in a crash of the native stack.
targets[#targets + 1] = { name = "nested coroutines", f = function(v)
  local function co(k) if k % 256 == 0 then pcall(v, k) end return coroutine.wrap(function() return co(k + 1) end)() end
  return co(1) end }
targets[#targets + 1] = { name = "nested gsub", f = function(v)
  local function sub(s) pcall(v, s) return (string.gsub(s, '.', sub)) end
  return sub('x') end }
targets[#targets + 1] = { name = "get", f = function(o, i) return o[member(tonumber(i) or 0)] end }
targets[#targets + 1] = { name = "set", f = function(o, i, v) o[member(tonumber(i) or 0)] = v end }
targets[#targets + 1] = { name = "call", f = function(o, i, ...)
  local m = member(tonumber(i) or 0)
  if skipped(m) then return end
  return o[m](o, ...) end }
targets[#targets + 1] = { name = "tostring", f = function(o) return tostring(o) end }
targets[#targets + 1] = { name = "compare", f = function(a, b) return a == b, pcall(function() return a < b end) end }

local results = {}  -- values earlier calls returned, offered again as arguments
local function value(bytes, pos)
  local b = bytes:byte(pos) or 0
  local kind = b % 16
  pos = pos + 1
  if kind == 0 then return nil, pos
  elseif kind == 1 then return b >= 128, pos
  elseif kind == 2 then return (bytes:byte(pos) or 0) - 128, pos + 1
  elseif kind == 3 then local all = { 0, -1, 2^31, -2^31 - 1, 2^53, -2^63, 2^64, 1e308 }; return all[(b % 8) + 1], pos
  elseif kind == 4 then local all = { 0/0, 1/0, -1/0, -0.0, 0.5, -7.25, 1e-310, 3.9999999 }; return all[(b % 8) + 1], pos
  elseif kind == 5 or kind == 6 then
    local n = bytes:byte(pos) or 0
    return bytes:sub(pos + 1, pos + n), pos + 1 + n
  elseif kind == 7 then return {}, pos
  elseif kind == 8 then local t = {}; for i = 1, (b % 5) do t[i] = i end; t.name = "x"; return t, pos
  elseif kind == 9 then return function() end, pos
  elseif kind == 10 then return function() error("raised by a fuzzed callback") end, pos
  elseif kind == 11 then return setmetatable({}, { __index = function() error("index raises") end }), pos
  elseif kind == 12 then return coroutine.create(function() end), pos
  elseif kind == 13 and #results > 0 then return results[(b % #results) + 1], pos
  elseif kind == 13 then return proxies[(b % #proxies) + 1], pos
  elseif kind == 14 then return "", pos
  else return string.rep("\0\255", b % 9), pos end
end

function FuzzCalls(bytes)
  local pos = 1
  local calls = 0
  while pos <= #bytes and calls < 32 do
    local t = targets[#targets - 4 + ((bytes:byte(pos) or 0) % 5)]
    if (bytes:byte(pos) or 0) < 160 then t = targets[((bytes:byte(pos) or 0) * 256 + (bytes:byte(pos + 1) or 0)) % #targets + 1] end
    local argc = (bytes:byte(pos + 2) or 0) % 5
    pos = pos + 3
    local args = {}
    for i = 1, argc do args[i], pos = value(bytes, pos) end
    if t.name == "get" or t.name == "set" or t.name == "call" or t.name == "tostring" then
      if args[1] == nil then args[1] = proxies[((bytes:byte(pos) or 0) % #proxies) + 1] end
    end
    local out = { pcall(t.f, unpack(args, 1, argc)) }
    if not out[1] and type(out[2]) ~= "string" then
      error(t.name .. " raised a " .. type(out[2]) .. " instead of a message")
    end
    for i = 2, #out do
      if out[i] ~= nil and #results < 64 then results[#results + 1] = out[i] end
    end
    calls = calls + 1
  end
  if #results >= 64 then results = {} end
end
return #targets, #memberList
)LUA";

script::LuaState& State() {
    static script::LuaState* lua = [] {
        engine::Log::SetStderr(false);
        // Requests made anyway go to a loopback port nobody listens on.
        http::HttpClient::SetGlobalProxy("127.0.0.1:9");
        auto* state = new script::LuaState(script::LuaState::Options{});
        state->DoString(
            "FuzzBaseline = {} for k in pairs(_G) do FuzzBaseline[k] = true end FuzzBaseline.FuzzBaseline = true");
        for (auto bind : {BindFramework, BindGlobal, BindDataDecode, BindHttpManager, BindResourceManager, BindAssetTypes,
                          BindGameManager, BindPanelManager, BindLuaBehaviour, BindSoundManager, BindObjectPoolManager,
                          BindSceneComponents, BindDiag, BindUi, BindTerminalView})
            bind(*state);
        state->DoString(std::string("FuzzTargets, FuzzMembers = (function(...) ") + kDriver + " end)(FuzzBaseline)");
        std::fprintf(stderr, "lua_binding: %d callable targets, %d member names\n", state->GetGlobal<int>("FuzzTargets"),
                     state->GetGlobal<int>("FuzzMembers"));
        std::atexit([] {
            delete &State();
            engine::Engine::Reset();
            http::HttpClient::Shutdown();
        });
        return state;
    }();
    return *lua;
}

}  // namespace

// Treats the input as a small program of at most 32 calls. Three bytes open each call: the first
// two pick the target, the third modulo 5 gives the number of arguments, whose own bytes follow.
// With 00 05 02 the index is (0 * 256 + 5) % #targets + 1, the sixth target if there are that
// many, called with two arguments. A first byte of 160 or more picks one of the five general
// targets at the end of the list: 160 is "get", 162 is "call". The argument bytes 02 8A give the
// number 138 - 128 = 10.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& lua = State();
    try {
        // The driver runs each target under pcall, so an ordinary Lua error from a binding ends
        // there and counts as a correct answer. What reaches the handler below is an error of the
        // driver itself, including the one it raises when a binding throws a value that is not a
        // string, such as a table.
        lua.Call<void>("FuzzCalls", std::string(fuzz::AsText(data, size)));
    } catch (const std::exception& e) {
        fuzz::Fail(std::string("the driver failed: ") + e.what());
    }
    // Work that the calls left for the next frame runs now, so a crash in it is charged to the
    // input that caused it. The step stands outside the try block: an exception thrown by a frame
    // is not turned into a driver failure but ends the process.
    engine::Engine::Instance().StepFrames(1, 1.0f / 60);
    // Arguments and results of the finished calls are unreachable by now, apart from those kept in
    // `results`, so their finalizers run under this input and not at some later, unrelated one.
    lua.CollectGarbage();
    return 0;
}
