-- The object and RPC wrapper over sproto.core, written for the tests (games ship their own).
local core = require "sproto.core"
local parser = require "sprotoparser"

local sproto = {}
local host = {}
local weak = { __mode = "kv" }
local object_mt = { __index = sproto }
local host_mt = { __index = host }

local function wrap(cobj, owned)
  local self = {
    __cobj = cobj,
    __tcache = setmetatable({}, weak),
    __pcache = setmetatable({}, weak),
  }
  if owned then
    -- Runs on runtimes that collect tables with __gc; elsewhere the schema stays.
    object_mt.__gc = function(o) core.deleteproto(o.__cobj) end
  end
  return setmetatable(self, object_mt)
end

function sproto.new(bin) return wrap(assert(core.newproto(bin)), true) end
function sproto.sharenew(cobj) return wrap(cobj, false) end
function sproto.parse(text) return sproto.new(parser.parse(text)) end

local function querytype(self, name)
  local st = self.__tcache[name]
  if not st then
    st = core.querytype(self.__cobj, name)
    self.__tcache[name] = st
  end
  return st
end

local function checktype(self, name)
  return querytype(self, name) or error("type " .. tostring(name) .. " not found")
end

local function queryproto(self, key)
  local p = self.__pcache[key]
  if not p then
    local nameOrTag, request, response = core.protocol(self.__cobj, key)
    if not nameOrTag then return nil end
    local name, tag
    if type(key) == "number" then name, tag = nameOrTag, key else name, tag = key, nameOrTag end
    p = { request = request, response = response, name = name, tag = tag }
    self.__pcache[name] = p
    self.__pcache[tag] = p
  end
  return p
end

local function checkproto(self, key)
  return queryproto(self, key) or error(tostring(key) .. " not found")
end

function sproto:exist_type(name) return querytype(self, name) ~= nil end
function sproto:exist_proto(name) return queryproto(self, name) ~= nil end
function sproto:encode(name, t) return core.encode(checktype(self, name), t) end
function sproto:decode(name, ...) return core.decode(checktype(self, name), ...) end
function sproto:pencode(name, t) return core.pack(core.encode(checktype(self, name), t)) end
function sproto:pdecode(name, ...) return core.decode(checktype(self, name), core.unpack(...)) end

function sproto:request_encode(name, t)
  local p = checkproto(self, name)
  if p.request then return core.encode(p.request, t), p.tag end
  return "", p.tag
end

function sproto:response_encode(name, t)
  local p = checkproto(self, name)
  if p.response then return core.encode(p.response, t) end
  return ""
end

function sproto:request_decode(name, ...)
  local p = checkproto(self, name)
  if p.request then return core.decode(p.request, ...), p.name end
  return nil, p.name
end

function sproto:response_decode(name, ...)
  local p = checkproto(self, name)
  if p.response then return core.decode(p.response, ...) end
end

function sproto:default(name, part)
  if part == nil then return core.default(checktype(self, name)) end
  local p = checkproto(self, name)
  if part == "REQUEST" then
    if p.request then return core.default(p.request) end
  elseif part == "RESPONSE" then
    if p.response then return core.default(p.response) end
  else
    error("part must be REQUEST or RESPONSE")
  end
end

sproto.pack = core.pack
sproto.unpack = core.unpack

function sproto:host(packagename)
  return setmetatable({
    __proto = self,
    __package = assert(core.querytype(self.__cobj, packagename or "package"), "type package not found"),
    __session = {},
  }, host_mt)
end

local header_tmp = {}

local function gen_response(self, response, session)
  return function(args, ud)
    header_tmp.type = nil
    header_tmp.session = session
    header_tmp.ud = ud
    local header = core.encode(self.__package, header_tmp)
    if response then header = header .. core.encode(response, args) end
    return core.pack(header)
  end
end

function host:dispatch(...)
  local bin = core.unpack(...)
  header_tmp.type = nil
  header_tmp.session = nil
  header_tmp.ud = nil
  local header, size = core.decode(self.__package, bin, header_tmp)
  local content = bin:sub(size + 1)
  if header.type then
    local p = checkproto(self.__proto, header.type)
    local result
    if p.request then result = core.decode(p.request, content) end
    if header_tmp.session then
      return "REQUEST", p.name, result, gen_response(self, p.response, header_tmp.session), header.ud
    end
    return "REQUEST", p.name, result, nil, header.ud
  end
  local session = assert(header_tmp.session, "session not found")
  local response = assert(self.__session[session], "unknown session")
  self.__session[session] = nil
  if response == true then return "RESPONSE", session, nil, header.ud end
  return "RESPONSE", session, core.decode(response, content), header.ud
end

function host:attach(sp)
  return function(name, args, session, ud)
    local p = checkproto(sp, name)
    header_tmp.type = p.tag
    header_tmp.session = session
    header_tmp.ud = ud
    local header = core.encode(self.__package, header_tmp)
    if session then self.__session[session] = p.response or true end
    if p.request then header = header .. core.encode(p.request, args) end
    return core.pack(header)
  end
end

return sproto
