-- Schema text to schema binary, written for the tests (games ship their own parser).
--
--   .Type { name tag : type   nested .Types ... }      types: integer, integer(n), boolean,
--   proto tag { request X response Y }                  string, binary, double, a type name,
--                                                       *T, *T(keyfield), *T()
-- parse(text) returns the binary; errors name what was wrong.
local M = {}

local floor = math.floor
local builtin = { integer = 0, boolean = 1, string = 2, binary = 2, double = 3 }

local function u16(n)
  return string.char(n % 256, floor(n / 256) % 256)
end

local function u32(n)
  return string.char(n % 256, floor(n / 256) % 256, floor(n / 65536) % 256, floor(n / 16777216) % 256)
end

local function blob(s) return u32(#s) .. s end

-- A record from { {tag, int = n} or {tag, data = s}, ... } in ascending tag order.
local function record(attrs)
  local entries, data, last = {}, {}, -1
  for _, a in ipairs(attrs) do
    local gap = a[1] - last - 1
    if gap > 0 then entries[#entries + 1] = u16(2 * gap - 1) end
    if a.data then
      entries[#entries + 1] = u16(0)
      data[#data + 1] = blob(a.data)
    else
      assert(a.int >= 0 and a.int <= 32766, "value out of range: " .. a.int)
      entries[#entries + 1] = u16((a.int + 1) * 2)
    end
    last = a[1]
  end
  return u16(#entries) .. table.concat(entries) .. table.concat(data)
end

local function array(items)
  local out = {}
  for i, s in ipairs(items) do out[i] = blob(s) end
  return table.concat(out)
end

local function tokenize(text)
  local tokens = {}
  text = text:gsub("#[^\n]*", "")
  local i = 1
  while true do
    local s, e = text:find("^%s+", i)
    if s then i = e + 1 end
    if i > #text then break end
    local c = text:sub(i, i)
    if c:find("[{}:%*%(%)]") then
      tokens[#tokens + 1] = c
      i = i + 1
    else
      local word = text:match("^[%w_%.]+", i)
      if not word then error("unexpected character '" .. c .. "'") end
      tokens[#tokens + 1] = word
      i = i + #word
    end
  end
  return tokens
end

function M.parse(text)
  local tokens, pos = tokenize(text), 1
  local function peek() return tokens[pos] end
  local function take(expected)
    local t = tokens[pos]
    if expected and t ~= expected then error("expected '" .. expected .. "', got " .. tostring(t)) end
    pos = pos + 1
    return t
  end

  local types, typeOrder, protocols = {}, {}, {}

  local function field()
    local f = { name = take() }
    f.tag = tonumber(take())
    if not f.tag then error("field " .. f.name .. " needs a tag") end
    take(":")
    if peek() == "*" then take(); f.array = true end
    f.typename = take()
    if peek() == "(" then
      take()
      if peek() == ")" then f.map = true else f.extra = take() end
      take(")")
    end
    return f
  end

  local function typebody(fullname)
    assert(not types[fullname], "redefined type " .. fullname)
    local t = { name = fullname, fields = {} }
    types[fullname] = t
    typeOrder[#typeOrder + 1] = fullname
    take("{")
    while peek() ~= "}" do
      if peek():sub(1, 1) == "." then
        typebody(fullname .. "." .. take():sub(2))
      else
        t.fields[#t.fields + 1] = field()
      end
    end
    take("}")
  end

  while peek() do
    local word = take()
    if word:sub(1, 1) == "." then
      typebody(word:sub(2))
    else
      local p = { name = word, tag = tonumber(take()) }
      take("{")
      while peek() ~= "}" do
        local part = take()
        assert(part == "request" or part == "response", "unknown protocol part " .. part)
        if peek() == "{" then
          typebody(word .. "." .. part)
          p[part] = word .. "." .. part
        elseif part == "response" and peek() == "nil" then
          take()
          p.confirm = true
        else
          p[part] = take()
        end
      end
      take("}")
      protocols[#protocols + 1] = p
    end
  end

  table.sort(typeOrder)
  local index = {}
  for i, name in ipairs(typeOrder) do index[name] = i - 1 end

  local function resolve(scope, name)
    while scope do
      local full = scope .. "." .. name
      if types[full] then return full end
      scope = scope:match("^(.*)%.[^%.]*$")
    end
    if types[name] then return name end
    error("unknown type " .. name)
  end

  local records = {}
  for _, name in ipairs(typeOrder) do
    local t = types[name]
    table.sort(t.fields, function(a, b) return a.tag < b.tag end)
    local fieldRecords = {}
    for i, f in ipairs(t.fields) do
      if i > 1 then assert(t.fields[i - 1].tag ~= f.tag, "duplicate tag in " .. name) end
      local attrs = { { 0, data = f.name } }
      local code = builtin[f.typename]
      if code then
        attrs[#attrs + 1] = { 1, int = code }
        if f.typename == "binary" then attrs[#attrs + 1] = { 2, int = 1 } end
        if f.extra then
          assert(f.typename == "integer", "only integer takes a precision")
          attrs[#attrs + 1] = { 2, int = tonumber(f.extra) }
        end
      else
        local full = resolve(name, f.typename)
        attrs[#attrs + 1] = { 2, int = index[full] }
        local element = types[full]
        if f.map then
          assert(#element.fields == 2, "*" .. full .. "() needs a type of two fields")
          local first = element.fields[1].tag < element.fields[2].tag and element.fields[1] or element.fields[2]
          assert(builtin[first.typename], "the key of " .. full .. " must be a builtin type")
          f.key = first.tag
        elseif f.extra then
          for _, g in ipairs(element.fields) do
            if g.name == f.extra then f.key = g.tag end
          end
          assert(f.key, "no field " .. f.extra .. " in " .. full)
        end
      end
      attrs[#attrs + 1] = { 3, int = f.tag }
      if f.array then attrs[#attrs + 1] = { 4, int = 1 } end
      if f.key then attrs[#attrs + 1] = { 5, int = f.key } end
      if f.map then attrs[#attrs + 1] = { 6, int = 1 } end
      fieldRecords[#fieldRecords + 1] = record(attrs)
    end
    local attrs = { { 0, data = name } }
    if #fieldRecords > 0 then attrs[2] = { 1, data = array(fieldRecords) } end
    records[#records + 1] = record(attrs)
  end

  if #records == 0 then
    assert(#protocols == 0, "protocols need types")
    return u16(0)
  end
  local group = { { 0, data = array(records) } }
  if #protocols > 0 then
    table.sort(protocols, function(a, b) return a.tag < b.tag end)
    local protoRecords = {}
    for _, p in ipairs(protocols) do
      local attrs = { { 0, data = p.name }, { 1, int = p.tag } }
      if p.request then attrs[#attrs + 1] = { 2, int = assert(index[p.request], "unknown type " .. p.request) } end
      if p.response then attrs[#attrs + 1] = { 3, int = assert(index[p.response], "unknown type " .. p.response) } end
      if p.confirm then attrs[#attrs + 1] = { 4, int = 1 } end
      protoRecords[#protoRecords + 1] = record(attrs)
    end
    group[2] = { 1, data = array(protoRecords) }
  end
  return record(group)
end

return M
