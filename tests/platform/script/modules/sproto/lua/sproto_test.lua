-- sproto.core through require, with the test halves sproto.lua and sprotoparser.lua on top.
local t = require("testing")
local core = require("sproto.core")
local sproto = require("sproto")
local parser = require("sprotoparser")
local S = {}

local function hex(s)
  return (s:gsub(".", function(c) return string.format("%02X ", c:byte()) end):gsub(" $", ""))
end

local function unhex(h)
  return (h:gsub("%s", ""):gsub("..", function(b) return string.char(tonumber(b, 16)) end))
end

local function count(...) return select("#", ...) end

-- Deep comparison; numbers compare exactly.
local function same(a, b, path)
  path = path or "value"
  if type(a) ~= type(b) then error(path .. ": " .. type(a) .. " against " .. type(b), 0) end
  if type(a) ~= "table" then
    if a ~= b then error(path .. ": " .. tostring(a) .. " against " .. tostring(b), 0) end
    return
  end
  for k, v in pairs(a) do same(v, b[k], path .. "." .. tostring(k)) end
  for k in pairs(b) do
    if a[k] == nil then error(path .. "." .. tostring(k) .. " missing", 0) end
  end
end

local function check_same(a, b, what)
  local ok, err = pcall(same, a, b, what)
  if not ok then error(err, 2) end
end

local README = sproto.parse [[
.Person { name 0 : string  age 1 : integer  marital 2 : boolean  children 3 : *Person }
.Data { numbers 0 : *integer  bools 1 : *boolean  number 2 : integer  bignumber 3 : integer
        double 4 : double  doubles 5 : *double  fpn 6 : integer(2) }
.I { i 0 : integer  a 1 : *integer  s 2 : *I  d 3 : integer(2)  e 4 : *integer(3)  str 5 : string
     bin 6 : binary  st 7 : *string  b 8 : *boolean  dd 9 : *double }
]]

function S.encodings_match_the_wire_format_byte_for_byte()
  local cases = {
    { "Person", { name = "Alice", age = 13, marital = false }, "03 00 00 00 1C 00 02 00 05 00 00 00 41 6C 69 63 65" },
    { "Person", { name = "Bob", age = 40, children = { { name = "Alice", age = 13 }, { name = "Carol", age = 5 } } },
      "04 00 00 00 52 00 01 00 00 00 03 00 00 00 42 6F 62 26 00 00 00 0F 00 00 00 02 00 00 00 1C 00 05 00 00 00 41 6C 69 63 65 0F 00 00 00 02 00 00 00 0C 00 05 00 00 00 43 61 72 6F 6C" },
    { "Data", { numbers = { 1, 2, 3, 4, 5 } }, "01 00 00 00 15 00 00 00 04 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00" },
    { "Data", { numbers = { 2 ^ 32 + 1, 2 ^ 32 + 2, 2 ^ 32 + 3 } },
      "01 00 00 00 19 00 00 00 08 01 00 00 00 01 00 00 00 02 00 00 00 01 00 00 00 03 00 00 00 01 00 00 00" },
    { "Data", { bools = { false, true, false } }, "02 00 01 00 00 00 03 00 00 00 00 01 00" },
    { "Data", { number = 100000, bignumber = -10000000000 },
      "03 00 03 00 00 00 00 00 04 00 00 00 A0 86 01 00 08 00 00 00 00 1C F4 AB FD FF FF FF" },
    { "Data", { double = 0.01171875, doubles = { 0.01171875, 23, 4 } },
      "03 00 07 00 00 00 00 00 08 00 00 00 00 00 00 00 00 00 88 3F 19 00 00 00 08 00 00 00 00 00 00 88 3F 00 00 00 00 00 00 37 40 00 00 00 00 00 00 10 40" },
    { "Data", { fpn = 1.82 }, "02 00 0B 00 6E 01" },
    { "I", { i = 0 }, "01 00 02 00" },
    { "I", { i = 32766 }, "01 00 FE FF" },
    { "I", { i = 32767 }, "01 00 00 00 04 00 00 00 FF 7F 00 00" },
    { "I", { i = -1 }, "01 00 00 00 04 00 00 00 FF FF FF FF" },
    { "I", { i = -2 ^ 31 }, "01 00 00 00 04 00 00 00 00 00 00 80" },
    { "I", { i = 2 ^ 31 }, "01 00 00 00 08 00 00 00 00 00 00 80 00 00 00 00" },
    { "I", { i = -2 ^ 63 }, "01 00 00 00 08 00 00 00 00 00 00 00 00 00 00 80" },
    { "I", { a = { 1, 2 ^ 33, -1 } }, "02 00 01 00 00 00 19 00 00 00 08 01 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 FF FF FF FF FF FF FF FF" },
    { "I", { a = { -1, 2 ^ 33 } }, "02 00 01 00 00 00 11 00 00 00 08 FF FF FF FF FF FF FF FF 00 00 00 00 02 00 00 00" },
    { "I", { a = { 1, nil, 3 } }, "02 00 01 00 00 00 05 00 00 00 04 01 00 00 00" },
    { "I", {}, "00 00" },
    { "I", { s = { { i = 1 }, {} } }, "02 00 03 00 00 00 0E 00 00 00 04 00 00 00 01 00 04 00 02 00 00 00 00 00" },
    { "I", { d = -0.005 }, "02 00 05 00 00 00 04 00 00 00 FF FF FF FF" },
    { "I", { d = 1.005 }, "02 00 05 00 CA 00" },
    { "I", { e = { 1.2345, -2 } }, "02 00 07 00 00 00 09 00 00 00 04 D3 04 00 00 30 F8 FF FF" },
    -- empty against absent: empty arrays of each kind are present and empty
    { "I", { a = {}, s = {}, st = {}, b = {}, dd = {} },
      "07 00 01 00 00 00 00 00 07 00 00 00 00 00 00 00" .. string.rep(" 00 00 00 00", 5) },
    { "I", { str = "", bin = "\0\1\0" }, "03 00 09 00 00 00 00 00 00 00 00 00 03 00 00 00 00 01 00" },
  }
  for n, case in ipairs(cases) do
    local bytes = README:encode(case[1], case[2])
    t.eq(hex(bytes), case[3], "case " .. n)
  end
end

function S.wire_examples_decode_back()
  local cases = {
    { "Person", { name = "Bob", age = 40, children = { { name = "Alice", age = 13 }, { name = "Carol", age = 5 } } } },
    { "Data", { numbers = { 2 ^ 32 + 1, -7, 0 }, bools = { true }, number = 100000, bignumber = -10000000000,
                double = 0.01171875, doubles = { 23, -4.5 }, fpn = 1.82 } },
    { "I", { i = -2 ^ 53, a = { 32767, -2 ^ 31, 2 ^ 31 - 1 }, s = { { i = 1 }, {}, { s = { {} } } },
             st = { "", "x\0y" }, b = { true, false, true }, str = "", bin = "\0\1\2\3" } },
    { "I", { a = {}, s = {}, st = {}, b = {}, dd = {} } },
  }
  for n, case in ipairs(cases) do
    local bytes = README:encode(case[1], case[2])
    local back, used = README:decode(case[1], bytes)
    check_same(back, case[2], "case " .. n)
    t.eq(used, #bytes, "consumed bytes of case " .. n)
  end
  local back = README:decode("I", README:encode("I", { d = 1.235, e = { 1.2345, -2 } }))
  t.eq(back.d, 1.24)
  t.eq(back.e[1], 1.235)
  t.eq(back.e[2], -2)
end

local ALL = sproto.parse [[
.foobar {
  .nest { a 1 : string  b 3 : boolean  c 5 : integer  d 6 : integer(3) }
  .map { key 1 : string  value 2 : nest }
  a 0 : string
  b 1 : integer
  c 2 : boolean
  d 3 : *nest(a)
  e 4 : *string
  f 5 : *integer
  g 6 : *boolean
  h 7 : *foobar
  i 8 : *integer(2)
  j 9 : binary
  k 10 : double
  l 11 : *double
  m 12 : *map()
}
.Person {
  .PhoneNumber { number 99 : string  type 1000 : integer }
  name 0 : string
  id 1 : integer
  email 2 : string
  real 3 : double
  phone 4 : *PhoneNumber
  phonemap 5 : *PhoneNumber()
}
.AddressBook { person 0 : *Person(id)  others 1 : *Person }
]]

function S.maps_nested_types_and_decimals_round_trip()
  local value = {
    a = "hello", b = 1000000, c = true,
    d = { one = { a = "one", b = true }, two = { a = "two", c = -1 }, [""] = { a = "" },
          decimal = { a = "decimal", d = 1.235 } },
    e = { "ABC", "", "def" },
    f = { -3, -2, -1, 0, 1, 2 },
    g = { true, false, true },
    h = { { b = 100 }, {}, { b = -100, c = false }, { b = 0, e = { "test" } } },
    i = { 1, 2.1, 3.21, 4.321 },
    j = "\0\1\2\3",
    k = 12.34567,
    l = { 11.1, 22.2, 33.3, 44.4 },
    m = { a = { a = "x", d = 6 }, c = { c = 3 } },
  }
  local bytes = ALL:encode("foobar", value)
  local back = ALL:decode("foobar", bytes)
  value.i = { 1, 2.1, 3.21, 4.32 }  -- two digits kept
  check_same(back, value)
  t.eq(bytes:sub(1, 4), unhex("0D 00 00 00"), "13 entries, tag 0 first")

  -- the nested type's tags start at 1: its encoding begins with a skip
  local nest = core.encode(core.querytype(ALL.__cobj, "foobar.nest"), { a = "z" })
  t.eq(hex(nest), "02 00 01 00 00 00 01 00 00 00 7A")

  -- sparse large tags, a two-field map over them, a main-index map iterated through __pairs
  local hidden = { [10000] = { name = "Alice", id = 10000, phone = { { number = "123456789", type = 1 } } },
                   [20000] = { name = "Bob", id = 20000, phone = { { number = "01234567890" } }, real = 1234.56789 } }
  local proxy = setmetatable({}, { __index = hidden, __pairs = function() return next, hidden, nil end })
  local book = { person = proxy, others = { { name = "Carol", id = 1, phonemap = { ["123"] = 1, ["456"] = 2 } } } }
  local decoded = ALL:decode("AddressBook", ALL:encode("AddressBook", book))
  check_same(decoded.person, hidden, "person")
  check_same(decoded.others, { { name = "Carol", id = 1, phonemap = { ["123"] = 1, ["456"] = 2 } } }, "others")
end

function S.maps_and_arrays_share_one_wire_form()
  local compat = sproto.parse [[
    .map { a 0 : integer  b 1 : string }
    .M { m 0 : *map() }
    .A { m 0 : *map }
  ]]
  local asMap = compat:encode("M", { m = { [2] = "3" } })
  check_same(compat:decode("A", asMap), { m = { { a = 2, b = "3" } } })
  local asArray = compat:encode("A", { m = { { a = 2, b = "3" }, { a = 4, b = "5" } } })
  check_same(compat:decode("M", asArray), { m = { [2] = "3", [4] = "5" } })
end

function S.integer_values_follow_the_runtime_conversion()
  local cases = { { 3.5, 3 }, { -3.5, -3 }, { "12", 12 }, { "0x10", 16 }, { 3.0, 3 }, { 2 ^ 53, 2 ^ 53 } }
  for _, case in ipairs(cases) do
    t.eq(README:decode("I", README:encode("I", { i = case[1] })).i, case[2], "integer from " .. tostring(case[1]))
  end
  -- double and decimal take anything, non-numbers as 0
  local back = README:decode("Data", README:encode("Data", { double = "1.5", doubles = { "2", {} }, fpn = "x" }))
  t.eq(back.double, 1.5)
  check_same(back.doubles, { 2, 0 })
  t.eq(back.fpn, 0)
end

function S.wrong_values_are_refused_naming_the_field()
  local cases = {
    { { i = "abc" }, "I.i[0] is not an integer (Is a string)" },
    { { i = true }, "I.i[0] is not an integer (Is a boolean)" },
    { { i = 0 / 0 }, "I.i[0] is not an integer (Is a number out of the 64-bit range)" },
    { { i = 2 ^ 63 }, "I.i[0] is not an integer (Is a number out of the 64-bit range)" },
    { { d = math.huge }, "I.d[0] is not an integer (Is a number out of the 64-bit range)" },
    { { a = { 1, "x" } }, "I.a[2] is not an integer (Is a string)" },
    { { b = { true, 1 } }, "I.b[2] is not a boolean (Is a number)" },
    { { str = 123 }, "I.str[0] is not a string (Is a number)" },
    { { st = { "a", false } }, "I.st[2] is not a string (Is a boolean)" },
    { { a = 5 }, "I.a(1) should be a table or an userdata with metamethods (Is a number)" },
    { { s = "abc" }, "I.s(1) should be a table or an userdata with metamethods (Is a string)" },
    { { s = { 5 } }, "attempt to index" },
  }
  for _, case in ipairs(cases) do
    t.raises(case[2], README.encode, README, "I", case[1])
  end
  t.raises("Person.marital[0] is not a boolean (Is a number)", README.encode, README, "Person", { marital = 1 })
  t.raises("attempt to index", core.encode, core.querytype(README.__cobj, "I"), 42)
end

function S.metamethods_are_honoured_and_encode_is_reentrant()
  local ti = core.querytype(README.__cobj, "I")
  local inner
  local value = setmetatable({}, { __index = function(_, k)
    if k == "str" then
      inner = core.encode(ti, { str = "inner", a = { 1, 2 } })  -- the same closure, nested
      return "outer"
    end
  end })
  local bytes = core.encode(ti, value)
  t.eq(core.decode(ti, bytes).str, "outer")
  local back = core.decode(ti, inner)
  t.eq(back.str, "inner")
  t.eq(back.a[2], 2)
  -- the scratch buffer still works after an error left mid-message
  t.raises("is not an integer", core.encode, ti, { str = string.rep("x", 5000), a = { 1, "x" } })
  t.eq(core.decode(ti, core.encode(ti, { str = string.rep("y", 9000) })).str, string.rep("y", 9000))
end

function S.decode_fills_the_callers_table_and_counts_bytes()
  local ti = core.querytype(README.__cobj, "I")
  local bytes = core.encode(ti, { i = 7, str = "s" })
  local mine = { other = "kept", i = 1 }
  local result, used = core.decode(ti, bytes .. "\0\0\0trailing", mine)
  t.ok(result == mine, "the caller's table is the result")
  t.eq(mine.i, 7)
  t.eq(mine.other, "kept")
  t.eq(used, #bytes)
  t.eq(count(core.decode(nil, bytes)), 0, "no type: no values")
  t.eq(core.encode(nil, nil), "")
  t.raises("nil expected, got table", core.encode, nil, {})
end

local M_SCHEMA = sproto.parse [[
.M { i 0 : integer  s 1 : string  b 2 : boolean  a 3 : *integer  t 4 : M  d 5 : double  sa 6 : *string  ta 7 : *M }
.K { .E { k 0 : string  v 1 : integer }  m 0 : *E(k)  p 1 : *E() }
]]

function S.malformed_messages_are_refused()
  local cases = {
    "", "00", "02 00 02 00", "01 00 00 00", "01 00 00 00 05 00 00 00 41",
    "02 00 01 00 02 00",                                 -- inline value on a string
    "02 00 05 00 02 00",                                 -- inline value on an array
    "02 00 07 00 02 00",                                 -- inline value on a struct
    "02 00 09 00 02 00",                                 -- inline value on a double
    "02 00 03 00 00 00 01 00 00 00 01",                  -- data on a boolean
    "01 00 00 00 03 00 00 00 01 02 03",                  -- integer of 3 bytes
    "02 00 09 00 00 00 05 00 00 00 01 02 03 04 05",      -- double of 5 bytes
    "02 00 05 00 00 00 04 00 00 00 03 01 02 03",         -- integer array of size 3
    "02 00 05 00 00 00 04 00 00 00 04 01 02 03",         -- integer array not a multiple of 4
    "02 00 0B 00 00 00 06 00 00 00 01 00 00 00 41 00",   -- string array with a leftover byte
    "02 00 0B 00 00 00 05 00 00 00 09 00 00 00 41",      -- string array element past its end
    "02 00 07 00 00 00 03 00 00 00 00 00 FF",            -- nested struct with trailing bytes
    "02 00 07 00 00 00 02 00 00 00 01 00",               -- nested struct too short
    "02 00 0D 00 00 00 07 00 00 00 03 00 00 00 00 00 FF", -- struct array element with trailing bytes
    "02 00 07 00 00 00 07 00 00 00 02 00 01 00 00 00 09", -- nested: blob past the nested end
  }
  local tm = core.querytype(M_SCHEMA.__cobj, "M")
  for n, case in ipairs(cases) do
    t.raises("decode error", core.decode, tm, unhex(case))
    t.eq(select(2, pcall(core.decode, tm, unhex(case))), "decode error", "exact text of case " .. n)
  end
  local accepted = {
    { "01 00 02 00 FF FF FF", { i = 0 }, 4 },                               -- trailing bytes at top level
    { "03 00 27 00 02 00 00 00 02 00 00 00 AB CD", {}, 14 },                 -- unknown tags skipped
    { "02 00 05 00 00 00 01 00 00 00 04", { a = {} }, 11 },                  -- lone size byte
    { "02 00 09 00 00 00 04 00 00 00 00 00 C0 3F", { d = 1.5 }, 14 },        -- 4-byte double
    { "02 00 03 00 06 00", { b = true }, 6 },                                -- boolean from 2
  }
  for n, case in ipairs(accepted) do
    local result, used = core.decode(tm, unhex(case[1]))
    check_same(result, case[2], "accepted case " .. n)
    t.eq(used, case[3], "consumed by accepted case " .. n)
  end
  local tk = core.querytype(M_SCHEMA.__cobj, "K")
  local onlyV = "06 00 00 00 02 00 01 00 04 00"
  local onlyK = "09 00 00 00 01 00 00 00 01 00 00 00 78"
  t.raises("Can't find main index (tag=0) in [m]", core.decode, tk, unhex("01 00 00 00 0A 00 00 00" .. onlyV))
  t.raises("Can't find key field in [p]", core.decode, tk, unhex("02 00 01 00 00 00 0A 00 00 00" .. onlyV))
  t.raises("Can't find value field in [p]", core.decode, tk, unhex("02 00 01 00 00 00 0D 00 00 00" .. onlyK))
  -- later duplicates overwrite earlier ones
  local twice = M_SCHEMA:encode("K", { m = { { k = "x", v = 1 }, { k = "x", v = 2 } } })
  t.eq(M_SCHEMA:decode("K", twice).m.x.v, 2)
end

-- A deterministic byte source for the sweeps below.
local function generator(seed)
  local state = seed
  return function(n)
    state = (state * 1103515245 + 12345) % 2147483648
    return state % n
  end
end

function S.damaged_messages_never_crash()
  local tm = core.querytype(M_SCHEMA.__cobj, "M")
  local good = M_SCHEMA:encode("M", { i = 70000, s = "text", b = true, a = { 1, -2, 2 ^ 40 }, d = 2.5,
                                      t = { i = 1, t = { s = "deep" } }, sa = { "x", "" }, ta = { {}, { b = false } } })
  local function try(bytes)
    local ok, err = pcall(core.decode, tm, bytes)
    if not ok then t.eq(err, "decode error", "error of a damaged message") end
  end
  for n = 0, #good - 1 do try(good:sub(1, n)) end
  for pos = 1, #good do
    for _, b in ipairs({ 0, 1, 0x7F, 0x80, 0xFF }) do
      try(good:sub(1, pos - 1) .. string.char(b) .. good:sub(pos + 1))
    end
  end
  local random = generator(7)
  for _ = 1, 2000 do
    local bytes = {}
    for i = 1, random(40) do bytes[i] = string.char(random(4) == 0 and random(256) or random(8)) end
    try(table.concat(bytes))
  end
end

local function nested(levels, leaf)
  local value = leaf
  for _ = 2, levels do value = { r = value } end
  return value
end

function S.nesting_is_limited_to_64_levels()
  local deep = sproto.parse [[ .R { r 0 : R  n 1 : integer  a 2 : *R } ]]
  local ok = deep:encode("R", nested(64, { n = 1 }))
  local back = deep:decode("R", ok)
  for _ = 1, 63 do back = back.r end
  t.eq(back.n, 1)
  t.raises("The table is too deep", deep.encode, deep, "R", nested(65, {}))
  -- arrays of structs count like single structs
  local chain = {}
  for _ = 2, 64 do chain = { a = { chain } } end
  deep:decode("R", deep:encode("R", chain))
  t.raises("The table is too deep", deep.encode, deep, "R", { a = { chain } })
  -- 65 levels written by hand: the innermost holds a field
  local bytes = unhex("02 00 01 00 02 00")
  for _ = 2, 65 do
    local n = #bytes
    bytes = unhex("01 00 00 00") .. string.char(n % 256, math.floor(n / 256) % 256, 0, 0) .. bytes
  end
  t.raises("The table is too deep", deep.decode, deep, "R", bytes)
  -- an empty struct at level 64 is fine
  local empty = unhex("00 00")
  for _ = 2, 65 do
    local n = #empty
    empty = unhex("01 00 00 00") .. string.char(n % 256, math.floor(n / 256) % 256, 0, 0) .. empty
  end
  deep:decode("R", empty)
end

function S.packing_follows_the_run_rule()
  local w1 = "01 02 03 04 05 06 07 08"
  local cases = {
    { "08 00 00 00 03 00 02 00 19 00 00 00 AA 01 00 00", "51 08 03 02 31 19 AA 01" },
    { string.rep("8A ", 30), "FF 03 " .. string.rep("8A ", 30) .. "00 00" },
    { "", "" },
    { "00", "00" },
    { "01", "01 01" },
    { w1, "FF 00 " .. w1 },
    { w1 .. " 01 02 03 04 05 06 07 00", "FF 01 " .. w1 .. " 01 02 03 04 05 06 07 00" },
    { w1 .. " 01 02 03 04 05 00 00 00", "FF 00 " .. w1 .. " 1F 01 02 03 04 05" },
    { "01 02 03 04 05 06 07 00 " .. w1, "7F 01 02 03 04 05 06 07 FF 00 " .. w1 },
    { w1 .. " 01 02 03 04 05 06", "FF 01 " .. w1 .. " 01 02 03 04 05 06 00 00" },
    { "02 00 04 00 04 00 01 00 00 00 03 00 00 00 66 6F 6F", "55 02 04 04 01 C4 03 66 6F 01 6F" },
  }
  for n, case in ipairs(cases) do
    local packed = core.pack(unhex(case[1]))
    t.eq(hex(packed), hex(unhex(case[2])), "pack case " .. n)
    local padded = unhex(case[1])
    padded = padded .. string.rep("\0", (8 - #padded % 8) % 8)
    t.eq(core.unpack(packed), padded, "unpack case " .. n)
  end
  -- 257 full words: one run of 256, then a run of one
  local ones = string.rep("\1", 257 * 8)
  local packed = core.pack(ones)
  t.eq(#packed, 2060)
  t.eq(hex(packed:sub(1, 2)), "FF FF")
  t.eq(hex(packed:sub(2051, 2052)), "FF 00")
  -- after a full run a 7-byte word is written normally
  local after = core.pack(string.rep("\1", 2048) .. "\1\1\1\1\1\1\1\0")
  t.eq(hex(after:sub(2051)), "7F 01 01 01 01 01 01 01")
  t.eq(core.unpack(core.pack(ones)), ones)
end

function S.unpack_of_pack_gives_the_padded_input()
  local random = generator(11)
  for n = 0, 300 do
    local bytes = {}
    local density = random(4)
    for i = 1, n do bytes[i] = string.char(random(4) < density and 1 + random(255) or 0) end
    local input = table.concat(bytes)
    local back = core.unpack(core.pack(input))
    t.eq(back, input .. string.rep("\0", (8 - n % 8) % 8), "length " .. n)
  end
end

function S.broken_packed_streams_are_refused()
  for _, case in ipairs({ "FF", "FF 00 01 02", "03 01", "FF 01 " .. string.rep("01 ", 15), "80" }) do
    t.raises("Invalid unpack stream", core.unpack, unhex(case))
  end
  t.eq(core.unpack(""), "")
  t.eq(core.pack(""), "")
  t.raises("Need a string or userdata", core.pack, 12)
  t.raises("Need a string or userdata", core.unpack, {})
end

function S.sizes_are_capped_at_16_MiB()
  local big = sproto.parse [[ .S { s 0 : string } ]]
  local exact = big:encode("S", { s = string.rep("x", 16777208) })
  t.eq(#exact, 16777216)
  t.eq(#big:decode("S", exact).s, 16777208)
  t.raises("object is too large (>16777216)", big.encode, big, "S", { s = string.rep("x", 16777209) })
  -- room held for entries of absent fields does not count against the cap
  local sparse = sproto.parse [[ .W { s 0 : string  a 1 : integer  b 2 : integer  c 3 : integer  d 4 : *W } ]]
  t.eq(#sparse:encode("W", { s = string.rep("x", 16777208) }), 16777216)
  t.raises("object is too large (>16777216)", sparse.encode, sparse, "W", { s = string.rep("x", 16777209) })
  -- 4 million small integers fit in 4 bytes each, under the cap
  local many = {}
  for i = 1, 4000000 do many[i] = i % 1000 end
  local bytes = README:encode("I", { a = many })
  t.eq(#bytes, 16000011)
  t.eq(#README:decode("I", bytes).a, 4000000)
  t.eq(#core.pack(string.rep("\1", 16760844)) > 0, true)
  t.raises("object is too large (>16777216)", core.pack, string.rep("\1", 16760845))
  t.eq(#core.unpack(string.rep("\0", 2097152)), 16777216)
  t.raises("object is too large (>16777216)", core.unpack, string.rep("\0", 2097153))
end

local RPC_TEXT = [[
.package { type 0 : integer  session 1 : integer }
foobar 1 { request { what 0 : string } response { ok 0 : boolean } }
foo 2 { response { ok 0 : boolean } }
bar 3 { response nil }
blackhole 4 {}
]]

function S.protocol_lookup_results()
  local rpc = sproto.parse(RPC_TEXT)
  local cobj = rpc.__cobj
  local name, request, response = core.protocol(cobj, 1)
  t.eq(name, "foobar")
  t.ok(request == core.querytype(cobj, "foobar.request"), "the request type handle")
  t.ok(response == core.querytype(cobj, "foobar.response"), "the response type handle")
  local tag, req2, resp2 = core.protocol(cobj, "foo")
  t.eq(tag, 2)
  t.eq(req2, nil)
  t.ok(resp2, "foo has a response")
  local _, _, confirm = core.protocol(cobj, "bar")
  t.eq(type(confirm), "userdata")
  t.ok(confirm ~= nil, "the null handle is not nil")
  t.eq(core.encode(confirm, nil), "")
  t.eq(count(core.decode(confirm, "")), 0)
  t.raises("Need a sproto_type object", core.default, confirm)
  t.eq(select(3, core.protocol(cobj, "blackhole")), nil)
  t.eq(count(core.protocol(cobj, "7")), 0, "a numeric string is a name")
  t.eq(count(core.protocol(cobj, 99)), 0)
  t.eq(core.protocol(cobj, 1.9), "foobar", "tags truncate")
  t.raises("Should be number or string", core.protocol, cobj, true)
  t.eq(count(core.querytype(cobj, "nothing")), 0)
  t.ok(core.querytype(cobj, "package") == core.querytype(cobj, "package"), "handles compare equal")
end

function S.rpc_through_the_wrapper()
  local rpc = sproto.parse(RPC_TEXT)
  t.ok(rpc:exist_type("package"), "package exists")
  t.ok(rpc:exist_proto("foobar"), "foobar exists")
  check_same(rpc:default("package"), { type = 0, session = 0 })
  check_same(rpc:default("foobar", "REQUEST"), { what = "" })
  t.eq(rpc:default("foo", "REQUEST"), nil)
  t.eq(rpc:request_encode("foo"), "")
  local body, ptag = rpc:request_encode("foobar", { what = "x" })
  t.eq(ptag, 1)
  t.eq(rpc:request_decode("foobar", body).what, "x")
  t.eq(rpc:response_decode("foobar", rpc:response_encode("foobar", { ok = true })).ok, true)
  t.eq(rpc:request_decode("blackhole"), nil)
  t.eq(rpc:response_decode("blackhole"), nil)

  local server = rpc:host("package")
  local client = rpc:host("package")
  local request = client:attach(rpc)

  local packed = request("foobar", { what = "foo" }, 1)
  t.eq(#packed, 11)
  local kind, name, args, respond = server:dispatch(packed)
  t.eq(kind, "REQUEST")
  t.eq(name, "foobar")
  t.eq(args.what, "foo")
  local answer = respond({ ok = true })
  t.eq(#answer, 7)
  local rkind, session, result = client:dispatch(answer)
  t.eq(rkind, "RESPONSE")
  t.eq(session, 1)
  t.eq(result.ok, true)

  packed = request("foo", nil, 2)
  t.eq(#packed, 4)
  kind, name, args, respond = server:dispatch(packed)
  t.eq(name, "foo")
  t.eq(args, nil)
  answer = respond({ ok = false })
  t.eq(#answer, 7)
  _, session, result = client:dispatch(answer)
  t.eq(session, 2)
  t.eq(result.ok, false)

  packed = request("bar", nil, 3)
  t.eq(#packed, 4)
  _, _, _, respond = server:dispatch(packed)
  _, session, result = client:dispatch(respond())
  t.eq(session, 3)
  t.eq(result, nil)

  packed = request("blackhole")
  t.eq(#packed, 3)
  _, name, _, respond = server:dispatch(packed)
  t.eq(name, "blackhole")
  t.eq(respond, nil)
end

function S.defaults_have_the_documented_shapes()
  check_same(core.default(core.querytype(ALL.__cobj, "Person")), {
    name = "", id = 0, email = "", real = 0,
    phone = { __array = "Person.PhoneNumber" }, phonemap = { __array = "Person.PhoneNumber" } })
  check_same(ALL:default("AddressBook"), { person = { __array = "Person" }, others = { __array = "Person" } })
  local d = README:default("I")
  t.eq(d.a.__array, 0)
  t.eq(d.b.__array, false)
  t.eq(d.st.__array, "")
  t.eq(d.s.__array, "I")
  t.eq(d.d, 0)
  local inner = sproto.parse [[ .A { b 0 : B } .B { x 0 : integer } .E {} ]]
  check_same(inner:default("A"), { b = { __type = "B" } })
  check_same(inner:default("E"), {})
  t.raises("Need a sproto_type object", core.default, nil)
end

function S.global_slots_hold_schemas_for_other_states()
  local rpc = sproto.parse(RPC_TEXT)
  t.raises("nil sproto at index 9", core.loadproto, 9)
  core.saveproto(rpc.__cobj, 3)
  t.ok(core.loadproto(3) == rpc.__cobj, "the same pointer comes back")
  local shared = sproto.sharenew(core.loadproto(3))
  t.ok(shared:exist_proto("bar"), "the shared object works")
  core.saveproto(rpc.__cobj)
  t.ok(core.loadproto() == rpc.__cobj, "slot 0 by default")
  t.raises("Invalid global slot index 16", core.saveproto, rpc.__cobj, 16)
  t.raises("Invalid global slot index -1", core.loadproto, -1)
end

function S.deleted_schemas_and_foreign_pointers_are_refused()
  local bin = parser.parse(RPC_TEXT)
  local sp = core.newproto(bin)
  local st = core.querytype(sp, "package")
  core.saveproto(sp, 12)
  core.deleteproto(sp)
  t.raises("Need a sproto object", core.querytype, sp, "package")
  t.raises("Need a sproto_type object", core.encode, st, {})
  t.raises("Need a sproto_type object", core.decode, st, "\0\0")
  t.raises("Need a sproto object", core.deleteproto, sp)
  -- the slot that kept it is emptied, so a later schema at the same address is never handed
  -- out in its place
  t.raises("nil sproto at index 12", core.loadproto, 12)
  t.raises("Need a sproto object", core.deleteproto, {})
  t.raises("Need a sproto object", core.querytype, 5, "x")
  t.raises("Need a sproto_type object", core.protocol, "x", 1)
  t.raises("Need a sproto_type object", core.dumpproto, nil)
  t.raises("Need a string or userdata", core.decode, core.querytype(core.newproto(bin), "package"), 5)
end

local function bytes_of(list) return unhex(list) end

function S.schema_binaries_are_checked()
  -- the worked example: .P { a 0 : integer }
  local p = "01 00 00 00 26 00 00 00 22 00 00 00 02 00 00 00 00 00 01 00 00 00 50 13 00 00 00 0F 00 00 00 04 00 00 00 02 00 01 00 02 00 01 00 00 00 61"
  t.eq(hex(parser.parse(".P { a 0 : integer }")), p)
  t.ok(core.newproto(bytes_of(p)), "the example loads")
  t.ok(core.newproto(bytes_of("00 00 00 00")), "no types and no protocols")
  t.ok(core.newproto(bytes_of(p .. " FF FF")), "trailing bytes after the group")
  t.eq(hex(parser.parse("foo 7 { request T response nil } .A {} .B {} .T { x 0 : integer }"):sub(-23)),
       "13 00 00 00 05 00 00 00 10 00 06 00 01 00 04 00 03 00 00 00 66 6F 6F")
  local function field(entries) -- a one-field type P around a field record's entries
    local rec = unhex(entries) .. unhex("01 00 00 00 61")
    local fieldArray = string.char(#rec, 0, 0, 0) .. rec
    local typeRec = unhex("02 00 00 00 00 00 01 00 00 00 50") .. string.char(#fieldArray, 0, 0, 0) .. fieldArray
    local types = string.char(#typeRec, 0, 0, 0) .. typeRec
    return unhex("01 00 00 00") .. string.char(#types, 0, 0, 0) .. types
  end
  t.ok(core.newproto(field("04 00 00 00 02 00 01 00 02 00")), "the helper builds a valid schema")
  local refused = {
    bytes_of("00 00"),
    bytes_of("03 00 00 00 00 00 00 00"),                 -- three group entries
    bytes_of("01 00 01 00"),                             -- a skip in the group
    bytes_of("01 00 02 00"),                             -- an inline value in the group
    bytes_of("01 00 00 00 05 00 00 00 01 00 00 00"),     -- array blob past the end
    bytes_of("01 00 00 00 05 00 00 00 02 00 00 00 00"),  -- element not tiling
    field("04 00 00 00 0A 00 01 00 02 00"),              -- buildin 4
    field("04 00 00 00 04 00 02 00 02 00"),              -- extra on a boolean
    field("04 00 00 00 08 00 02 00 02 00"),              -- extra on a double
    field("04 00 00 00 01 00 04 00 02 00"),              -- struct index 1 of 1 type
    field("03 00 00 00 02 00 01 00"),                    -- no tag
    field("03 00 00 00 03 00 02 00"),                    -- no type
    field("05 00 00 00 02 00 01 00 02 00 00 00"),        -- data reference in an attribute
    field("08 00 00 00 02 00 01 00 02 00 01 00 01 00 01 00 02 00"), -- attribute tag 7
    field("04 00 02 00 02 00 01 00 02 00"),              -- name not first
    field("04 00 00 00 02 00 2A 00 02 00"),              -- precision 20
    field("06 00 00 00 02 00 01 00 02 00 01 00 04 00"),  -- a key on a scalar field
  }
  for n, bin in ipairs(refused) do t.eq(count(core.newproto(bin)), 0, "refused case " .. n) end
  -- tags must ascend
  t.eq(count(core.newproto(parser.parse(".P { a 1 : integer  b 0 : integer }"))), 1, "the parser sorts")
  local two = unhex("0F 00 00 00 04 00 00 00 02 00 01 00 04 00 01 00 00 00 61")
              .. unhex("0F 00 00 00 04 00 00 00 02 00 01 00 02 00 01 00 00 00 62")
  local typeRec = unhex("02 00 00 00 00 00 01 00 00 00 50") .. string.char(#two, 0, 0, 0) .. two
  local bin = unhex("01 00 00 00") .. string.char(#typeRec + 4, 0, 0, 0) .. string.char(#typeRec, 0, 0, 0) .. typeRec
  t.eq(count(core.newproto(bin)), 0, "descending tags")
  t.raises("string expected", core.newproto, {})
  t.ok(core.newproto(parser.parse(".A { x 0 : integer(9) } .B { y 0 : integer(0) }")), "decimal precisions")
end

function S.damaged_schemas_never_crash()
  local bin = parser.parse(RPC_TEXT .. [[
    .X { a 0 : *integer(2)  b 2 : *X(c)  c 5 : string  d 6 : *Y()  e 40 : binary }
    .Y { k 0 : integer  v 1 : string }
  ]])
  local function try(bytes)
    local sp = core.newproto(bytes)
    if not sp then return end
    for _, name in ipairs({ "package", "X", "foobar.request" }) do
      local st = core.querytype(sp, name)
      if st then
        pcall(core.encode, st, { a = { 1 }, c = "x", type = 1, what = "w" })
        pcall(core.decode, st, unhex("03 00 00 00 02 00 00 00 01 00 00 00 01 00 00 00 02"))
        core.default(st)
      end
    end
    for tag = 0, 5 do core.protocol(sp, tag) end
    core.deleteproto(sp)
  end
  for n = 0, #bin - 1 do try(bin:sub(1, n)) end
  for pos = 1, #bin do
    for _, b in ipairs({ 0, 1, 2, 5, 0xFF }) do try(bin:sub(1, pos - 1) .. string.char(b) .. bin:sub(pos + 1)) end
  end
end

return S
