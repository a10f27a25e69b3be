// The per-frame events the scripts subscribe to: UpdateBeat, LateUpdateBeat, FixedUpdateBeat.
//
// An event is a Lua object with Add(func, self), Remove(func, self), Count() and Clear(). The
// host fires it once per frame; each subscriber is called as func(self, ...) when it was added
// with a self, or func(...) without one, in the order of subscription. A pair that is already
// subscribed is not added twice. Subscribers added while the event fires run from the next
// firing; one removed while it fires is not called any more. An error in a subscriber is
// logged with its traceback and the others still run.
#include <stdexcept>

#include "platform/script/LuaCore.h"

namespace brimble::script::detail {
namespace {

const char kBeatSource[] = R"lua(
local handler = ...
local xpcall, type, error, getmetatable, setmetatable = xpcall, type, error, getmetatable, setmetatable
local tremove = table.remove

local Event = {}
Event.__index = Event
Event.__tostring = function(e) return e.name end

local function check(self, op)
  if getmetatable(self) ~= Event then
    error("bad self for 'Event:" .. op .. "' (call it with ':', as in UpdateBeat:" .. op .. "(func, self))", 3)
  end
end

function Event:Add(func, obj)
  check(self, "Add")
  if type(func) ~= "function" then
    error("bad argument #1 to '" .. self.name .. ":Add' (function expected, got " .. type(func) .. ")", 2)
  end
  local list = self.list
  for i = 1, #list do
    local h = list[i]
    if not h.removed and h.func == func and h.obj == obj then return end
  end
  list[#list + 1] = { func = func, obj = obj }
end

function Event:Remove(func, obj)
  check(self, "Remove")
  local list = self.list
  for i = 1, #list do
    local h = list[i]
    if not h.removed and h.func == func and h.obj == obj then
      h.removed = true
      if self.firing > 0 then self.dirty = true else tremove(list, i) end
      return true
    end
  end
  return false
end

function Event:Count()
  check(self, "Count")
  local n = 0
  local list = self.list
  for i = 1, #list do
    if not list[i].removed then n = n + 1 end
  end
  return n
end

function Event:Clear()
  check(self, "Clear")
  local list = self.list
  for i = 1, #list do list[i].removed = true end
  if self.firing > 0 then self.dirty = true else self.list = {} end
end

local function fire(self, ...)
  local list = self.list
  local n = #list
  self.firing = self.firing + 1
  for i = 1, n do
    local h = list[i]
    if not h.removed then
      if h.obj ~= nil then xpcall(h.func, handler, h.obj, ...) else xpcall(h.func, handler, ...) end
    end
  end
  self.firing = self.firing - 1
  if self.firing == 0 and self.dirty then
    local kept = {}
    local current = self.list
    for i = 1, #current do
      if not current[i].removed then kept[#kept + 1] = current[i] end
    end
    self.list = kept
    self.dirty = false
  end
end

local function new(name)
  return setmetatable({ name = name, list = {}, firing = 0, dirty = false }, Event)
end

return fire, new("UpdateBeat"), new("LateUpdateBeat"), new("FixedUpdateBeat")
)lua";

// Message handler of a subscriber's call: logs the error with its traceback.
int SubscriberError(lua_State* L) {
    auto* core = static_cast<LuaCore*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (!lua_isstring(L, 1)) {
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        lua_replace(L, 1);
    }
    lua_settop(L, 1);
    luaL_traceback(L, L, nullptr, 1);
    return Protect(L, "beat event", [&] {
        core->Report(engine::LogType::Exception, std::string(ToStringView(L, 1)), std::string(ToStringView(L, 2)));
        lua_settop(L, 1);
        return 1;
    });
}

}  // namespace

void InstallBeats(LuaCore& core) {
    lua_State* L = core.L;
    StackGuard guard(L, 0, "InstallBeats");
    if (luaL_loadbuffer(L, kBeatSource, sizeof kBeatSource - 1, "=BeatEvent") != 0)
        throw std::logic_error(std::string("beat events: ") + lua_tostring(L, -1));
    lua_pushlightuserdata(L, &core);
    lua_pushcclosure(L, &SubscriberError, 1);
    lua_call(L, 1, 4);
    const char* names[3] = {"UpdateBeat", "LateUpdateBeat", "FixedUpdateBeat"};
    for (int i = 2; i >= 0; --i) {
        lua_pushvalue(L, -1);
        lua_setglobal(L, names[i]);
        core.beatRefs[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    core.fireRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

}  // namespace brimble::script::detail
