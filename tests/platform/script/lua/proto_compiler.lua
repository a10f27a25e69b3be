-- A small .proto compiler in pure Lua, driving pb the way a game's own compiler does: it loads
-- the descriptor types into pb, builds a FileDescriptorSet table from .proto text, encodes it
-- with pb.encode and hands the bytes to pb.load. Used by the tests to prove pb runs such a
-- compiler unchanged.
--
--   local compiler = require("proto_compiler")
--   compiler.load(text, "game.proto")          -- compile and load into pb (raises on errors)
--   local bytes = compiler.compile(text, name) -- the encoded FileDescriptorSet only
--   local fdp = compiler.parse(text, name)     -- the FileDescriptorProto table only
--   compiler.loadset(bytes)                    -- load a set made elsewhere, so it can be imported
--
-- Errors name the file and line: "game.proto:3: unknown type 'Foo'".
local pb = require("pb")
local conv = require("pb.conv")

local M = {}

local SET = ".google.protobuf.FileDescriptorSet"
local DESCRIPTOR_FILE = "google/protobuf/descriptor.proto"
local MAX_FIELD = 536870911 -- 2^29 - 1
local MAX_ENUM = 2147483647

-- Files known to this compiler, by name: what it compiled or loaded through loadset.
-- Each: { package = ".pkg" or "", types = { [fullname] = "message"|"enum" },
--         extensions = { [fullname] = extendee }, public = { names } }
M.files = {}

local SCALARS = {
  double = 1, float = 2, int64 = 3, uint64 = 4, int32 = 5, fixed64 = 6, fixed32 = 7, bool = 8,
  string = 9, bytes = 12, uint32 = 13, sfixed32 = 15, sfixed64 = 16, sint32 = 17, sint64 = 18,
}
local TYPE_MESSAGE, TYPE_ENUM, TYPE_GROUP = 11, 14, 10
local LABELS = { optional = 1, required = 2, repeated = 3 }
local MAP_KEYS = {
  int64 = true, uint64 = true, int32 = true, fixed64 = true, fixed32 = true, bool = true,
  string = true, uint32 = true, sfixed32 = true, sfixed64 = true, sint32 = true, sint64 = true,
}

---------------------------------------------------------------------------------------------
-- Tokens

-- The exact decimal text of an integer literal (decimal, 0x hex or 0 octal), for 64-bit
-- values that a Lua number cannot hold.
local function toDecimal(num)
  local base, digits = 10, num
  if num:match("^0[xX]") then base, digits = 16, num:sub(3)
  elseif num:match("^0%d") then base, digits = 8, num:sub(2) end
  if base == 10 then return (digits:gsub("^0+(%d)", "%1")) end
  local acc = { 0 } -- decimal digits, least significant first
  for ch in digits:gmatch(".") do
    local carry = tonumber(ch, 16)
    for i = 1, #acc do
      local v = acc[i] * base + carry
      acc[i], carry = v % 10, math.floor(v / 10)
    end
    while carry > 0 do acc[#acc + 1], carry = carry % 10, math.floor(carry / 10) end
  end
  local out = {}
  for i = #acc, 1, -1 do out[#out + 1] = tostring(acc[i]) end
  return (table.concat(out):gsub("^0+(%d)", "%1"))
end

local function tokenize(text, file)
  local tokens, pos, line, n = {}, 1, 1, #text
  local function fail(msg) error(string.format("%s:%d: %s", file, line, msg), 0) end
  local escapes = { a = "\a", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t", v = "\v",
                    ["\\"] = "\\", ["'"] = "'", ['"'] = '"', ["?"] = "?" }
  while true do
    -- whitespace and comments
    while pos <= n do
      local c = text:sub(pos, pos)
      if c == "\n" then line = line + 1; pos = pos + 1
      elseif c:match("%s") then pos = pos + 1
      elseif text:sub(pos, pos + 1) == "//" then
        local e = text:find("\n", pos, true)
        pos = e or n + 1
      elseif text:sub(pos, pos + 1) == "/*" then
        local e = text:find("*/", pos + 2, true)
        if not e then fail("unterminated comment") end
        local _, lines = text:sub(pos, e):gsub("\n", "")
        line = line + lines
        pos = e + 2
      else break end
    end
    if pos > n then break end
    local c = text:sub(pos, pos)
    local tok = { line = line }
    local word = text:match("^[%a_][%w_]*", pos)
    local num = text:match("^0[xX]%x+", pos) or text:match("^%d+%.?%d*[eE][+-]?%d+", pos)
             or text:match("^%.%d+[eE][+-]?%d+", pos) or text:match("^%d+%.%d*", pos)
             or text:match("^%.%d+", pos) or text:match("^%d+", pos)
    if word then
      tok.kind, tok.value = "name", word
      pos = pos + #word
    elseif num then
      if text:match("^[%a_]", pos + #num) then fail("invalid number '" .. num .. text:match("^[%w_]*", pos + #num) .. "'") end
      if num:match("^0[xX]") then
        tok.kind, tok.value = "int", tonumber(num:sub(3), 16)
      elseif num:match("[.eE]") then
        tok.kind, tok.value = "float", tonumber(num)
      elseif num:match("^0%d") then
        if num:match("[89]") then fail("invalid octal number '" .. num .. "'") end
        tok.kind, tok.value = "int", tonumber(num, 8)
      else
        tok.kind, tok.value = "int", tonumber(num)
      end
      tok.text = num
      if tok.kind == "int" then tok.digits = toDecimal(num) end
      pos = pos + #num
    elseif c == '"' or c == "'" then
      local parts, i = {}, pos + 1
      while true do
        local ch = text:sub(i, i)
        if ch == "" or ch == "\n" then fail("unterminated string") end
        if ch == c then break end
        if ch == "\\" then
          local e = text:sub(i + 1, i + 1)
          if escapes[e] then parts[#parts + 1] = escapes[e]; i = i + 2
          elseif e:match("[xX]") then
            local h = text:match("^%x%x?", i + 2)
            if not h then fail("invalid escape '\\" .. e .. "'") end
            parts[#parts + 1] = string.char(tonumber(h, 16)); i = i + 2 + #h
          elseif e:match("[0-7]") then
            local o = text:match("^[0-7][0-7]?[0-7]?", i + 1)
            local v = tonumber(o, 8)
            if v > 255 then fail("invalid escape '\\" .. o .. "'") end
            parts[#parts + 1] = string.char(v); i = i + 1 + #o
          else fail("invalid escape '\\" .. e .. "'") end
        else
          parts[#parts + 1] = ch; i = i + 1
        end
      end
      tok.kind, tok.value = "string", table.concat(parts)
      pos = i + 1
    else
      tok.kind, tok.value = "symbol", c
      pos = pos + 1
    end
    tokens[#tokens + 1] = tok
  end
  tokens[#tokens + 1] = { kind = "eof", line = line }
  return tokens
end

---------------------------------------------------------------------------------------------
-- Parser: builds the FileDescriptorProto; type references are kept by name and resolved after.

local Parser = {}
Parser.__index = Parser

function Parser:fail(msg, tok)
  error(string.format("%s:%d: %s", self.file, (tok or self:peek()).line, msg), 0)
end

function Parser:peek() return self.tokens[self.i] end
function Parser:next()
  local tok = self.tokens[self.i]
  if tok.kind ~= "eof" then self.i = self.i + 1 end
  return tok
end

local function describe(tok)
  if tok.kind == "eof" then return "end of file" end
  if tok.kind == "string" then return string.format("%q", tok.value) end
  return "'" .. tostring(tok.text or tok.value) .. "'"
end

function Parser:test(value)
  local tok = self:peek()
  if (tok.kind == "symbol" or tok.kind == "name") and tok.value == value then
    self.i = self.i + 1
    return true
  end
  return false
end

-- True at the `}` closing a block (consumed); an error at the end of the file.
function Parser:closes()
  if self:test("}") then return true end
  if self:peek().kind == "eof" then self:fail("'}' expected, got end of file") end
  return false
end

function Parser:expect(value)
  if not self:test(value) then self:fail("'" .. value .. "' expected, got " .. describe(self:peek())) end
end

function Parser:name(what)
  local tok = self:next()
  if tok.kind ~= "name" then self:fail((what or "name") .. " expected, got " .. describe(tok), tok) end
  return tok.value
end

-- A possibly dotted name, optionally with a leading dot.
function Parser:dotted(what)
  local s = self:test(".") and "." or ""
  s = s .. self:name(what)
  while self:test(".") do s = s .. "." .. self:name(what) end
  return s
end

function Parser:string()
  local tok = self:next()
  if tok.kind ~= "string" then self:fail("string expected, got " .. describe(tok), tok) end
  local s = tok.value
  while self:peek().kind == "string" do s = s .. self:next().value end
  return s
end

function Parser:integer(what)
  local neg = self:test("-")
  local tok = self:next()
  if tok.kind ~= "int" then self:fail((what or "integer") .. " expected, got " .. describe(tok), tok) end
  return neg and -tok.value or tok.value
end

-- A constant: returns the Lua value and its kind ("int", "float", "string", "name").
function Parser:constant()
  local tok = self:peek()
  if tok.kind == "symbol" and tok.value == "{" then self:fail("aggregate option values are not supported") end
  if tok.kind == "string" then return self:string(), "string" end
  local sign = 1
  if self:test("-") then sign = -1 elseif self:test("+") then sign = 1 end
  tok = self:next()
  if tok.kind == "int" or tok.kind == "float" then
    return sign * tok.value, tok.kind, tok.digits and { negative = sign < 0, digits = tok.digits }
  end
  if tok.kind == "name" then
    if tok.value == "inf" then return sign * math.huge, "float" end
    if tok.value == "nan" then return 0 / 0, "float" end
    if sign == -1 then self:fail("number expected after '-', got " .. describe(tok), tok) end
    if tok.value == "true" then return true, "name" end
    if tok.value == "false" then return false, "name" end
    local s = tok.value
    while self:test(".") do s = s .. "." .. self:name() end
    return s, "name"
  end
  self:fail("constant expected, got " .. describe(tok), tok)
end

-- Option name: plain (`packed`) or custom (`(my.opt)`), possibly followed by `.sub`.
function Parser:optionName()
  if self:test("(") then
    local n = self:dotted("option name")
    self:expect(")")
    if self:test(".") then self:fail("options with sub-fields are not supported") end
    return n, true
  end
  return self:dotted("option name"), false
end

-- Records one option on `owner.options`, queuing custom ones for resolution.
function Parser:setOption(owner, kind, name, custom, value, line)
  owner.options = owner.options or {}
  if custom then
    self.customs[#self.customs + 1] = { owner = owner, kind = kind, name = name, value = value,
                                        scope = self.scope, line = line }
  else
    owner.options[name] = value
  end
end

function Parser:optionStatement(owner, kind)
  local line = self:peek().line
  local name, custom = self:optionName()
  self:expect("=")
  local value = self:constant()
  self:expect(";")
  self:setOption(owner, kind, name, custom, value, line)
end

-- `[a = 1, (b) = 2]` after a field or enum value; `field` gets default/json_name handling.
function Parser:inlineOptions(owner, kind, field)
  if not self:test("[") then return end
  repeat
    local line = self:peek().line
    local name, custom = self:optionName()
    self:expect("=")
    if field and not custom and name == "default" then
      if field.default_value ~= nil or field._default then self:fail("default given twice") end
      local value, vkind, exact = self:constant()
      field._default = { value = value, kind = vkind, exact = exact, line = line }
    elseif field and not custom and name == "json_name" then
      field.json_name = self:string()
      field._json = true
    else
      self:setOption(owner, kind, name, custom, self:constant(), line)
    end
  until not self:test(",")
  self:expect("]")
end

local function camel(name, upperFirst)
  local out, up = {}, upperFirst
  for ch in name:gmatch(".") do
    if ch == "_" then up = true
    elseif up then out[#out + 1] = ch:upper(); up = false
    else out[#out + 1] = ch end
  end
  return table.concat(out)
end

-- Ranges for `reserved` and `extensions`: `2, 9 to 11, 100 to max`. Returns {start, stop} pairs
-- with stop inclusive.
function Parser:ranges(max)
  local list = {}
  repeat
    local line = self:peek().line
    local a = self:integer("range start")
    local b = a
    if self:test("to") then
      if self:test("max") then b = max else b = self:integer("range end") end
    end
    if a > b then self:fail(string.format("range %d to %d is empty", a, b)) end
    list[#list + 1] = { a, b, line = line }
  until not self:test(",")
  return list
end

function Parser:reserved(target, max, inclusive)
  local tok = self:peek()
  if tok.kind == "string" then
    target.reserved_name = target.reserved_name or {}
    repeat
      target.reserved_name[#target.reserved_name + 1] = self:string()
    until not self:test(",")
  else
    target.reserved_range = target.reserved_range or {}
    for _, r in ipairs(self:ranges(max)) do
      target.reserved_range[#target.reserved_range + 1] = { start = r[1], ["end"] = inclusive and r[2] or r[2] + 1 }
    end
  end
  self:expect(";")
end

-- One field declaration; `label` already read (or nil). Appends to `list`.
function Parser:field(msg, list, label, oneofIndex, extendee)
  local line = self:peek().line
  local f = { _line = line, _scope = self.scope }
  local typeName
  if self:peek().value == "map" and self.tokens[self.i + 1].value == "<" then
    if label then self:fail("map fields cannot have a label") end
    if oneofIndex then self:fail("map fields are not allowed in a oneof") end
    if extendee then self:fail("map fields cannot be extensions") end
    self:next(); self:next()
    local key = self:name("map key type")
    if not MAP_KEYS[key] then self:fail("invalid map key type '" .. key .. "'") end
    self:expect(",")
    local value = self:dotted("map value type")
    self:expect(">")
    f.name = self:name("field name")
    self:expect("=")
    f.number = self:integer("field number")
    local entry = {
      name = camel(f.name, true) .. "Entry",
      field = {
        { name = "key", number = 1, label = 1, type = SCALARS[key], json_name = "key", _line = line },
        { name = "value", number = 2, label = 1, json_name = "value", _line = line, _scope = self.scope },
      },
      options = { map_entry = true },
    }
    if SCALARS[value] then entry.field[2].type = SCALARS[value] else entry.field[2]._type = value end
    msg.nested_type = msg.nested_type or {}
    msg.nested_type[#msg.nested_type + 1] = entry
    f.label = 3
    f._type = self.scope .. "." .. entry.name
    self:declare(f._type, "message")
    self.messages[#self.messages + 1] = { msg = entry, full = f._type }
    return self:fieldEnd(f, list)
  end
  typeName = self:dotted("field type")
  if typeName == "group" then self:fail("groups are not supported") end
  f.name = self:name("field name")
  self:expect("=")
  f.number = self:integer("field number")
  if self.proto3 then
    if label == "required" then self:fail("required fields are not allowed in proto3") end
  elseif not label and not oneofIndex then
    self:fail("field '" .. f.name .. "' needs a label: optional, required or repeated")
  end
  f.label = LABELS[label or "optional"]
  if SCALARS[typeName] then f.type = SCALARS[typeName] else f._type = typeName end
  if oneofIndex then f.oneof_index = oneofIndex end
  if extendee then f._extendee = extendee end
  if self.proto3 and label == "optional" and not extendee then f._synthetic = true end
  return self:fieldEnd(f, list)
end

-- The options, `;` and JSON name that end every field declaration.
function Parser:fieldEnd(f, list)
  self:inlineOptions(f, "FieldOptions", f)
  self:expect(";")
  f.json_name = f.json_name or camel(f.name, false)
  list[#list + 1] = f
  return f
end

function Parser:enum(parentList)
  local e = { name = self:name("enum name"), value = {} }
  local full = self.scope .. "." .. e.name
  self:declare(full, "enum")
  self:expect("{")
  while not self:closes() do
    if self:test(";") then
    elseif self:test("option") then self:optionStatement(e, "EnumOptions")
    elseif self:test("reserved") then self:reserved(e, MAX_ENUM, true)
    else
      local line = self:peek().line
      local v = { name = self:name("enum value name"), _line = line }
      self:expect("=")
      v.number = self:integer("enum value number")
      self:inlineOptions(v, "EnumValueOptions")
      self:expect(";")
      e.value[#e.value + 1] = v
    end
  end
  if #e.value == 0 then self:fail("enum '" .. e.name .. "' has no values") end
  if self.proto3 and e.value[1].number ~= 0 then
    self:fail("the first value of enum '" .. e.name .. "' must be zero in proto3", { line = e.value[1]._line })
  end
  local seen = {}
  for _, v in ipairs(e.value) do
    if seen[v.number] and not (e.options and e.options.allow_alias) then
      self:fail(string.format("enum value '%s' reuses number %d of '%s' (set allow_alias)", v.name, v.number, seen[v.number]),
                { line = v._line })
    end
    seen[v.number] = seen[v.number] or v.name
  end
  parentList[#parentList + 1] = e
end

function Parser:extend(fieldList)
  local extendee = self:dotted("extended type")
  self:expect("{")
  while not self:closes() do
    if not self:test(";") then
      local label = self:peek().kind == "name" and LABELS[self:peek().value] and self:next().value or nil
      self:field(nil, fieldList, label, nil, extendee)
    end
  end
end

function Parser:message(parentList)
  local m = { name = self:name("message name") }
  local full = self.scope .. "." .. m.name
  self:declare(full, "message")
  local outer = self.scope
  self.scope = full
  m.field = {}
  self:expect("{")
  while not self:closes() do
    local tok = self:peek()
    if self:test(";") then
    elseif self:test("message") then m.nested_type = m.nested_type or {}; self:message(m.nested_type)
    elseif self:test("enum") then m.enum_type = m.enum_type or {}; self:enum(m.enum_type)
    elseif self:test("option") then self:optionStatement(m, "MessageOptions")
    elseif self:test("reserved") then self:reserved(m, MAX_FIELD, false)
    elseif self:test("extend") then m.extension = m.extension or {}; self:extend(m.extension)
    elseif self:test("extensions") then
      m.extension_range = m.extension_range or {}
      for _, r in ipairs(self:ranges(MAX_FIELD)) do
        m.extension_range[#m.extension_range + 1] = { start = r[1], ["end"] = r[2] + 1 }
      end
      self:expect(";")
    elseif self:test("oneof") then
      m.oneof_decl = m.oneof_decl or {}
      local index = #m.oneof_decl
      local decl = { name = self:name("oneof name") }
      m.oneof_decl[index + 1] = decl
      self:expect("{")
      while not self:closes() do
        if self:test(";") then
        elseif self:test("option") then self:optionStatement(decl, "OneofOptions")
        else
          if LABELS[self:peek().value] then self:fail("fields in a oneof cannot have a label") end
          self:field(m, m.field, nil, index)
        end
      end
    else
      local label = tok.kind == "name" and LABELS[tok.value] and self:next().value or nil
      self:field(m, m.field, label)
    end
  end
  -- proto3 optional fields each get a one-member oneof named `_<field>`, after the real ones
  for _, f in ipairs(m.field) do
    if f._synthetic then
      m.oneof_decl = m.oneof_decl or {}
      m.oneof_decl[#m.oneof_decl + 1] = { name = "_" .. f.name }
      f.oneof_index = #m.oneof_decl - 1
      f.proto3_optional = true
    end
  end
  if #m.field == 0 then m.field = nil end
  self.scope = outer
  self.messages[#self.messages + 1] = { msg = m, full = full }
  parentList[#parentList + 1] = m
end

function Parser:service(list)
  local s = { name = self:name("service name"), method = {} }
  self:declare(self.scope .. "." .. s.name, "service")
  self:expect("{")
  while not self:closes() do
    if self:test(";") then
    elseif self:test("option") then self:optionStatement(s, "ServiceOptions")
    else
      local line = self:peek().line
      self:expect("rpc")
      local m = { name = self:name("method name"), _line = line }
      self:expect("(")
      if self:peek().value == "stream" and self.tokens[self.i + 1].kind == "name" then self:next(); m.client_streaming = true end
      m._input = self:dotted("input type")
      self:expect(")")
      self:expect("returns")
      self:expect("(")
      if self:peek().value == "stream" and self.tokens[self.i + 1].kind == "name" then self:next(); m.server_streaming = true end
      m._output = self:dotted("output type")
      self:expect(")")
      if self:test("{") then
        while not self:closes() do
          if not self:test(";") then self:expect("option"); self:optionStatement(m, "MethodOptions") end
        end
      else
        self:expect(";")
      end
      s.method[#s.method + 1] = m
    end
  end
  if #s.method == 0 then s.method = nil end
  list[#list + 1] = s
end

function Parser:declare(full, kind)
  if self.types[full] then self:fail("'" .. full:sub(2) .. "' is already defined") end
  self.types[full] = kind
end

function Parser:parseFile()
  local fdp = { name = self.file }
  self.fdp = fdp
  if self:test("syntax") then
    self:expect("=")
    local s = self:string()
    if s ~= "proto2" and s ~= "proto3" then self:fail('unknown syntax "' .. s .. '"') end
    self:expect(";")
    self.proto3 = s == "proto3"
    if self.proto3 then fdp.syntax = s end
  end
  while self:peek().kind ~= "eof" do
    if self:test(";") then
    elseif self:test("package") then
      if fdp.package then self:fail("package given twice") end
      if #self.messages > 0 or fdp.enum_type or fdp.service or fdp.extension then
        self:fail("package must come before the definitions")
      end
      fdp.package = self:dotted("package name")
      self.scope = "." .. fdp.package
      self:expect(";")
    elseif self:test("import") then
      local public = self:test("public")
      if not public then self:test("weak") end
      local line = self:peek().line
      local name = self:string()
      self:expect(";")
      if not M.files[name] then self:fail('import "' .. name .. '" is not loaded', { line = line }) end
      fdp.dependency = fdp.dependency or {}
      fdp.dependency[#fdp.dependency + 1] = name
      if public then
        fdp.public_dependency = fdp.public_dependency or {}
        fdp.public_dependency[#fdp.public_dependency + 1] = #fdp.dependency - 1
      end
    elseif self:test("option") then self:optionStatement(fdp, "FileOptions")
    elseif self:test("message") then fdp.message_type = fdp.message_type or {}; self:message(fdp.message_type)
    elseif self:test("enum") then fdp.enum_type = fdp.enum_type or {}; self:enum(fdp.enum_type)
    elseif self:test("service") then fdp.service = fdp.service or {}; self:service(fdp.service)
    elseif self:test("extend") then fdp.extension = fdp.extension or {}; self:extend(fdp.extension)
    else
      self:fail("'message', 'enum', 'service', 'extend', 'import', 'package' or 'option' expected, got "
                .. describe(self:peek()))
    end
  end
  return fdp
end

---------------------------------------------------------------------------------------------
-- Name resolution and checks

-- The names visible to this file: its own, its imports' and their public imports'.
local function visibleNames(p)
  local types, exts, spaces = {}, {}, {}
  local function addSpaces(full)
    local s = full
    while true do
      s = s:match("^(.*)%.[^.]*$")
      if not s or s == "" then break end
      spaces[s] = true
    end
  end
  for k, v in pairs(p.types) do types[k] = v; addSpaces(k) end
  if p.scope ~= "" then spaces[p.scope] = true; addSpaces(p.scope) end
  local seen = {}
  local function addFile(name, direct)
    if seen[name] then return end
    seen[name] = true
    local f = M.files[name]
    for k, v in pairs(f.types) do types[k] = v; addSpaces(k) end
    for k, v in pairs(f.extensions) do exts[k] = v end
    if f.package ~= "" then spaces[f.package] = true; addSpaces(f.package) end
    for _, pub in ipairs(f.public) do addFile(pub, false) end
  end
  for _, dep in ipairs(p.fdp.dependency or {}) do addFile(dep, true) end
  return types, exts, spaces
end

-- Resolves `name` from `scope` by the usual rule: the innermost scope where its first component
-- is defined (as a type or a package), then the rest must exist there.
local function resolve(name, scope, known, spaces)
  if name:sub(1, 1) == "." then return known[name] and name or nil end
  local first = name:match("^[^.]+")
  local s = scope
  while true do
    local head = s .. "." .. first
    if known[head] or spaces[head] then
      local full = s .. "." .. name
      if known[full] then return full end
      if head == s .. "." .. name then return nil end
    end
    if s == "" then return nil end
    s = s:match("^(.*)%.[^.]*$") or ""
  end
end

local function cescape(s)
  return (s:gsub("[%c\"'\\\128-\255]", function(c)
    local map = { ["\n"] = "\\n", ["\r"] = "\\r", ["\t"] = "\\t", ['"'] = '\\"', ["'"] = "\\'", ["\\"] = "\\\\" }
    return map[c] or string.format("\\%03o", c:byte())
  end))
end

-- Shortest of the two precisions C's printf gives that reads back as the same value.
local function floatText(v, single)
  if v ~= v then return "nan" end
  if v == math.huge then return "inf" end
  if v == -math.huge then return "-inf" end
  if single then
    local narrow = conv.decode_float(conv.encode_float(v))
    local s = string.format("%.6g", narrow)
    if conv.decode_float(conv.encode_float(tonumber(s))) ~= narrow then s = string.format("%.9g", narrow) end
    return s
  end
  local s = string.format("%.15g", v)
  if tonumber(s) ~= v then s = string.format("%.17g", v) end
  return s
end

-- Integer default limits by type id: largest magnitude when negative (nil: unsigned), when positive.
local I32, I64 = { "2147483648", "2147483647" }, { "9223372036854775808", "9223372036854775807" }
local U32, U64 = { nil, "4294967295" }, { nil, "18446744073709551615" }
local INT_RANGE = { [5] = I32, [15] = I32, [17] = I32, [13] = U32, [7] = U32, [4] = U64, [6] = U64,
                    [3] = I64, [16] = I64, [18] = I64 }
local function fits(digits, limit)
  return limit ~= nil and (#digits < #limit or (#digits == #limit and digits <= limit))
end

-- The default_value text for a field's `[default = ...]`.
function Parser:defaultText(f, enumValues)
  local d = f._default
  local function bad()
    local shown = d.kind == "string" and string.format("%q", d.value) or tostring(d.value)
    self:fail(string.format("invalid default %s for field '%s'", shown, f.name), d)
  end
  local t = f.type
  if self.proto3 then self:fail("explicit default values are not allowed in proto3", d) end
  if f.label == 3 then self:fail("repeated field '" .. f.name .. "' cannot have a default", d) end
  if t == TYPE_MESSAGE then self:fail("message field '" .. f.name .. "' cannot have a default", d) end
  if t == TYPE_ENUM then
    if d.kind ~= "name" or not enumValues[d.value] then bad() end
    return d.value
  elseif t == 9 or t == 12 then
    if d.kind ~= "string" then bad() end
    return t == 12 and cescape(d.value) or d.value
  elseif t == 8 then
    if type(d.value) ~= "boolean" then bad() end
    return tostring(d.value)
  elseif t == 1 or t == 2 then
    if d.kind ~= "int" and d.kind ~= "float" then bad() end
    return floatText(d.value, t == 2)
  else
    if d.kind ~= "int" then bad() end
    local e, r = d.exact, INT_RANGE[t]
    local zero = e.digits == "0"
    local limit
    if zero then limit = "0" elseif e.negative then limit = r[1] else limit = r[2] end
    if not fits(e.digits, limit) then
      self:fail(string.format("default %s%s for field '%s' is out of range", e.negative and "-" or "", e.digits, f.name), d)
    end
    return (e.negative and not zero and "-" or "") .. e.digits
  end
end

local OPTION_TYPES = {
  FileOptions = ".google.protobuf.FileOptions", MessageOptions = ".google.protobuf.MessageOptions",
  FieldOptions = ".google.protobuf.FieldOptions", EnumOptions = ".google.protobuf.EnumOptions",
  EnumValueOptions = ".google.protobuf.EnumValueOptions", ServiceOptions = ".google.protobuf.ServiceOptions",
  MethodOptions = ".google.protobuf.MethodOptions", OneofOptions = ".google.protobuf.OneofOptions",
}

function Parser:resolveAll()
  local known, exts, spaces = visibleNames(self)
  -- this file's own extensions also serve as custom options
  local function collect(list, scope)
    for _, f in ipairs(list or {}) do exts[scope .. "." .. f.name] = f end
  end
  collect(self.fdp.extension, self.scope)
  for _, m in ipairs(self.messages) do collect(m.msg.extension, m.full) end

  local function typeRef(f, name, scope, line)
    local full = resolve(name, scope, known, spaces)
    if not full or known[full] == "service" then
      self:fail("unknown type '" .. name .. "'", { line = line })
    end
    return full, known[full]
  end
  local function fixField(f, enums)
    if f._type then
      local full, kind = typeRef(f, f._type, f._scope, f._line)
      f.type = kind == "enum" and TYPE_ENUM or TYPE_MESSAGE
      f.type_name = full
    end
    if f._extendee then
      local full, kind = typeRef(f, f._extendee, f._scope, f._line)
      if kind ~= "message" then self:fail("'" .. f._extendee .. "' is not a message", { line = f._line }) end
      f.extendee = full
    end
    if f.options and f.options.packed ~= nil and (f.label ~= 3 or f.type == 9 or f.type == 12 or f.type == TYPE_MESSAGE) then
      self:fail("field '" .. f.name .. "' cannot be packed", { line = f._line })
    end
    if f._default then
      local values = {}
      if f.type == TYPE_ENUM then values = enums[f.type_name] or {} end
      f.default_value = self:defaultText(f, values)
    end
  end
  -- enum values by enum full name, for enum defaults
  local enums = {}
  local function addEnums(list, scope)
    for _, e in ipairs(list or {}) do
      local vals = {}
      for _, v in ipairs(e.value) do vals[v.name] = true end
      enums[scope .. "." .. e.name] = vals
    end
  end
  addEnums(self.fdp.enum_type, self.scope)
  for _, m in ipairs(self.messages) do addEnums(m.msg.enum_type, m.full) end
  -- enums of imported files are read from pb
  setmetatable(enums, { __index = function(t, name)
    local vals = {}
    for vname in pb.fields(name) do vals[vname] = true end
    rawset(t, name, vals)
    return vals
  end })

  for _, f in ipairs(self.fdp.extension or {}) do fixField(f, enums) end
  for _, entry in ipairs(self.messages) do
    local m = entry.msg
    local numbers, names = {}, {}
    for _, f in ipairs(m.field or {}) do
      fixField(f, enums)
      if f.number < 1 or f.number > MAX_FIELD then
        self:fail(string.format("field number %d of '%s' is out of range 1 to %d", f.number, f.name, MAX_FIELD), { line = f._line })
      end
      if f.number >= 19000 and f.number <= 19999 then
        self:fail(string.format("field number %d of '%s' is reserved for the protocol (19000 to 19999)", f.number, f.name),
                  { line = f._line })
      end
      if numbers[f.number] then
        self:fail(string.format("field '%s' reuses number %d of '%s'", f.name, f.number, numbers[f.number]), { line = f._line })
      end
      if names[f.name] then self:fail("field '" .. f.name .. "' is defined twice", { line = f._line }) end
      numbers[f.number], names[f.name] = f.name, true
      for _, r in ipairs(m.reserved_range or {}) do
        if f.number >= r.start and f.number < r["end"] then
          self:fail(string.format("field '%s' uses reserved number %d", f.name, f.number), { line = f._line })
        end
      end
      for _, rn in ipairs(m.reserved_name or {}) do
        if rn == f.name then self:fail("field name '" .. f.name .. "' is reserved", { line = f._line }) end
      end
      for _, r in ipairs(m.extension_range or {}) do
        if f.number >= r.start and f.number < r["end"] then
          self:fail(string.format("field '%s' uses number %d of an extension range", f.name, f.number), { line = f._line })
        end
      end
    end
    for _, f in ipairs(m.extension or {}) do fixField(f, enums) end
  end
  for _, s in ipairs(self.fdp.service or {}) do
    for _, m in ipairs(s.method or {}) do
      for _, k in ipairs({ "_input", "_output" }) do
        local full, kind = typeRef(m, m[k], self.scope, m._line)
        if kind ~= "message" then self:fail("'" .. m[k] .. "' is not a message", { line = m._line }) end
        m[k == "_input" and "input_type" or "output_type"] = full
      end
    end
  end
  -- custom options: `(name)` must name an extension of the options message; it is set
  -- under the extension's short name, which is how pb knows extension fields
  for _, c in ipairs(self.customs) do
    local full = resolve(c.name, c.scope, exts, spaces)
    local ext = full and exts[full]
    local extendee = type(ext) == "table" and ext.extendee or ext
    if not ext or extendee ~= OPTION_TYPES[c.kind] then
      self:fail("unknown option '(" .. c.name .. ")' for " .. c.kind, { line = c.line })
    end
    c.owner.options[full:match("[^.]+$")] = c.value
  end
end

-- Drops the parser's private members (keys starting with `_`) from the tables it built.
local function strip(t)
  for k, v in pairs(t) do
    if type(k) == "string" and k:sub(1, 1) == "_" then t[k] = nil
    elseif type(v) == "table" then strip(v) end
  end
  return t
end

---------------------------------------------------------------------------------------------
-- The module's calls

local function register(fdp)
  local pkg = (fdp.package and fdp.package ~= "") and ("." .. fdp.package) or ""
  local entry = { package = pkg, types = {}, extensions = {}, public = {} }
  local function walk(msgs, enums, exts, scope)
    for _, e in ipairs(enums or {}) do entry.types[scope .. "." .. e.name] = "enum" end
    for _, f in ipairs(exts or {}) do entry.extensions[scope .. "." .. f.name] = f.extendee end
    for _, m in ipairs(msgs or {}) do
      entry.types[scope .. "." .. m.name] = "message"
      walk(m.nested_type, m.enum_type, m.extension, scope .. "." .. m.name)
    end
  end
  walk(fdp.message_type, fdp.enum_type, fdp.extension, pkg)
  for _, s in ipairs(fdp.service or {}) do entry.types[pkg .. "." .. s.name] = "service" end
  for _, i in ipairs(fdp.public_dependency or {}) do entry.public[#entry.public + 1] = fdp.dependency[i + 1] end
  M.files[fdp.name] = entry
end

-- Loads a FileDescriptorSet made elsewhere (protoc's output) into pb, and records its files
-- so that .proto text compiled later can import them.
function M.loadset(bytes)
  local ok, pos = pb.load(bytes)
  if not ok then error("load failed at offset " .. tostring(pos), 2) end
  M.ensure()
  for _, fdp in ipairs(pb.decode(SET, bytes).file or {}) do register(fdp) end
  return true
end

-- Loads the descriptor types into the current pb state.
function M.reload()
  local f = assert(io.open((M.descriptor or (PB_FIXTURES .. "/descriptor.pb")), "rb"))
  local bytes = f:read("*a")
  f:close()
  assert(pb.load(bytes), "load descriptor msg failed")
  for _, fdp in ipairs(pb.decode(SET, bytes).file or {}) do register(fdp) end
end

-- The descriptor types must be in the current state (pb.clear() or a fresh state drops them).
function M.ensure()
  if not pb.type(SET) then M.reload() end
end

function M.parse(text, name)
  name = name or "<input>"
  M.ensure()
  local p = setmetatable({ file = name, tokens = tokenize(text, name), i = 1, scope = "", types = {},
                           messages = {}, customs = {}, proto3 = false }, Parser)
  local fdp = p:parseFile()
  p:resolveAll()
  return strip(fdp)
end

function M.compile(text, name)
  local fdp = M.parse(text, name)
  local bytes = pb.encode(SET, { file = { fdp } })
  register(fdp)
  return bytes, fdp
end

function M.load(text, name)
  local bytes = M.compile(text, name)
  local ok, pos = pb.load(bytes)
  if not ok then error("load failed at offset " .. tostring(pos), 2) end
  return true
end

return M
