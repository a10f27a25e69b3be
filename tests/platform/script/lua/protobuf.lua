-- A Lua half for the protobuf.c module, written for the tests: registration, encode and
-- decode by type and field names (decoded sub-messages are expanded on first use, absent
-- fields read as their defaults), enum ids, pattern pack and unpack.
local c = require("protobuf.c")
local M = {}

local env = c._env_new()
local collector = c._gc(env)
M.env, M.collector = env, collector

local codes = {}  -- type -> key -> { code, subtype }
local function code(typename, key)
  local byKey = codes[typename]
  if not byKey then byKey = {}; codes[typename] = byKey end
  local entry = byKey[key]
  if not entry then
    local cd, sub = c._env_type(env, typename, tostring(key))
    entry = { cd, sub }
    byKey[key] = entry
  end
  return entry[1], entry[2]
end

local encodeInto
local writers = {
  [1] = c._wmessage_integer, [2] = c._wmessage_real,
  [3] = function(w, k, v) c._wmessage_integer(w, k, v and 1 or 0) end,
  [4] = function(w, k, v) c._wmessage_string(w, k, tostring(v)) end,
  [5] = c._wmessage_string, [7] = c._wmessage_int64, [8] = c._wmessage_int32, [9] = c._wmessage_string,
  [10] = c._wmessage_int52, [11] = c._wmessage_uint52,
}
local function writeOne(w, k, cd, sub, v)
  if cd == 6 then encodeInto(c._wmessage_message(w, k), sub, v)
  else writers[cd](w, k, v) end
end
function encodeInto(w, typename, t)
  for k, v in pairs(t) do
    local cd, sub = code(typename, k)
    if cd == 0 then error(tostring(k)) end
    if cd >= 128 then
      for _, e in ipairs(v) do writeOne(w, k, cd - 128, sub, e) end
    else
      writeOne(w, k, cd, sub, v)
    end
  end
end

function M.encode(typename, t, func, ...)
  local w = c._wmessage_new(env, typename)
  assert(w, typename)
  local ok, err = pcall(encodeInto, w, typename, t)
  if not ok then c._wmessage_delete(w); error(err, 0) end
  if func then
    local p, n = c._wmessage_buffer(w)
    local r = func(p, n, ...)
    c._wmessage_delete(w)
    return r
  end
  local s = c._wmessage_buffer_string(w)
  c._wmessage_delete(w)
  return s
end

local readers = {
  [1] = c._rmessage_integer, [2] = c._rmessage_real,
  [3] = function(m, k, i) return c._rmessage_integer(m, k, i) ~= 0 end,
  [4] = c._rmessage_string, [5] = c._rmessage_string, [7] = c._rmessage_int64, [8] = c._rmessage_int32,
  [9] = c._rmessage_string, [10] = c._rmessage_int52, [11] = c._rmessage_uint52,
}

local defaultMeta = {}
local function metaOf(typename)
  local mt = defaultMeta[typename]
  if mt then return mt end
  local empty = c._rmessage_new(env, typename, "")
  c._add_rmessage(collector, empty)
  mt = {}
  mt.__index = function(tb, key)
    local cd, sub = code(typename, key)
    if cd == 0 then error(tostring(key)) end
    if cd >= 128 then local v = {}; rawset(tb, key, v); return v end
    if cd == 6 then local v = setmetatable({}, metaOf(sub)); rawset(tb, key, v); return v end
    return readers[cd](empty, key, 0)
  end
  defaultMeta[typename] = mt
  return mt
end

local lazyMeta = {}
local function lazy(typename, bytes) return setmetatable({ typename, bytes }, lazyMeta) end
local function expand(t)
  local typename, bytes = rawget(t, 1), rawget(t, 2)
  setmetatable(t, nil)
  t[1], t[2] = nil, nil
  if not c._decode(env, lazy, t, typename, bytes) then error(typename) end
  setmetatable(t, metaOf(typename))
end
lazyMeta.__index = function(t, k) expand(t); return t[k] end
lazyMeta.__pairs = function(t) expand(t); return next, t, nil end

function M.decode(typename, buffer, length)
  local t = {}
  if c._decode(env, lazy, t, typename, buffer, length) then return setmetatable(t, metaOf(typename)) end
  return false, c._last_error(env)
end

function M.extract(t)
  if type(rawget(t, 1)) == "string" and type(rawget(t, 2)) == "string" and c._env_type(env, rawget(t, 1)) then expand(t) end
  for _, v in pairs(t) do if type(v) == "table" then M.extract(v) end end
  return t
end

function M.register(buffer) c._env_register(env, buffer) end
function M.check(typename, field)
  if field == nil then return c._env_type(env, typename) end
  return (code(typename, field)) ~= 0
end
function M.enum_id(enumType, name) return c._env_enum_id(env, enumType, name) end
function M.lasterror() return c._last_error(env) end

local letters = { [1] = { "d", "i" }, [2] = { "F", "r" }, [3] = { "d", "b" }, [4] = { "d", "i" }, [5] = { "s", "s" },
  [6] = { "s", "m" }, [7] = { "D", "x" }, [8] = { "d", "p" }, [9] = { "s", "s" }, [10] = { "D", "d" }, [11] = { "D", "u" } }
local patterns = {}
local function patternOf(p)
  local pat = patterns[p]
  if pat then return pat end
  local typename
  local cparts, lua = {}, {}
  for word in p:gmatch("%S+") do
    if not typename then typename = word
    else
      local cd = code(typename, word)
      assert(cd ~= 0, 0)
      if cd >= 128 then
        cparts[#cparts + 1] = word .. " %a"
        lua[#lua + 1] = letters[cd - 128][2]:upper()
      else
        cparts[#cparts + 1] = word .. " %" .. letters[cd][1]
        lua[#lua + 1] = letters[cd][2]
      end
    end
  end
  local luaformat = table.concat(lua)
  pat = { c._pattern_new(env, typename, "@" .. table.concat(cparts, " ")), luaformat, c._pattern_size(luaformat) }
  c._add_pattern(collector, pat[1])
  patterns[p] = pat
  return pat
end
function M.pack(p, ...) local pat = patternOf(p); return c._pattern_pack(pat[1], pat[2], pat[3], ...) end
function M.unpack(p, buffer, length) local pat = patternOf(p); return c._pattern_unpack(pat[1], pat[2], pat[3], buffer, length) end

return M
