-- The pb module and its submodules, on descriptor sets made by protoc from proto/pb_*.proto.
local t = require("testing")
local pb = require("pb")
local S = {}

local function read(name) return t.read(PB_FIXTURES .. "/" .. name) end

-- A fresh state with the named fixture sets loaded.
local function fresh(...)
  pb.state(nil)
  for _, name in ipairs({ ... }) do
    local ok, pos = pb.load(read(name .. ".pb"))
    assert(ok, name .. " failed to load at " .. tostring(pos))
  end
end

local function show(v, seen)
  if type(v) ~= "table" then return type(v) == "string" and string.format("%q", v) or tostring(v) end
  seen = seen or {}
  if seen[v] then return "<cycle>" end
  seen[v] = true
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. show(rawget(v, k), seen) end
  return "{" .. table.concat(parts, ",") .. "}"
end

local function same(a, b)
  if type(a) ~= "table" or type(b) ~= "table" or a == b then return a == b end
  for k, v in pairs(a) do if not same(v, rawget(b, k)) then return false end end
  for k in pairs(b) do if rawget(a, k) == nil then return false end end
  return true
end

local function eqt(actual, expected, what)
  if not same(actual, expected) then
    error(string.format("%s: expected %s, got %s", what or "table", show(expected), show(actual)), 2)
  end
end

local hex = pb.tohex

function S.load_reports_success_and_failure_offsets()
  pb.state(nil)
  local cases = {
    { "", true, 1 },
    { "\255", true, 1 },                       -- a tag that does not end ends the set
    { "garbage", false, 2 },                   -- wire type 7
    { "\10\5abc", false, 2 },                  -- length past the end
    { "\16\255\255\1\10\2\18\3", false, 8 },   -- length past the enclosing message
  }
  for _, c in ipairs(cases) do
    local ok, pos = pb.load(c[1])
    t.eq(ok, c[2], "load " .. hex(c[1]))
    t.eq(pos, c[3], "offset of " .. hex(c[1]))
  end
  t.raises("string/buffer/slice expected, got number", pb.load, 5)
  local ok, msg, errno = pb.loadfile("/nonexistent/x.pb")
  t.eq(ok, nil)
  t.ok(msg:find("/nonexistent/x.pb", 1, true), "the message names the file")
  t.eq(type(errno), "number")
end

function S.type_names_with_and_without_the_leading_dot()
  fresh("pb_game2")
  t.eq(select("#", pb.type("game.Player")), 3)
  local name, base, kind = pb.type("game.Player")
  t.eq(name, ".game.Player")
  t.eq(base, "Player")
  t.eq(kind, "message")
  t.eq(pb.type(".game.Player"), ".game.Player")
  t.eq(select(3, pb.type("game.Color")), "enum")
  t.eq(select(3, pb.type(".game.Player.ScoresEntry")), "map")
  t.eq(pb.type(""), nil)
  t.eq(pb.type("Player"), nil, "no package, no match")
  t.raises("type 'Foo' does not exists", pb.encode, "Foo", {})
  t.raises("type '' does not exists", pb.decode, "", "")
  local seen = {}
  for n, b, k in pb.types() do seen[n] = k end
  t.eq(seen[".game.Phone.Kind"], "enum")
  t.eq(seen[".game.Holder"], "message")
  t.eq(pb.types()(nil, "not-exists"), nil)
end

function S.messages_round_trip_with_every_field_kind()
  fresh("pb_game2")
  local player = {
    name = "Zoë", level = -5, gold = 12312341234, blob = "\0\1\255",
    phones = { { number = "1", kind = "HOME" }, { number = "2", kind = "WORK" } },
    deltas = { -1, 0, 1, -12345678901 }, ids = { 1, 2 ^ 40 },
    scores = { a = 1, b = -2 }, by_slot = { [3] = { number = "x" } },
    coins = 7, color = "BLUE", f32 = 4000000000, sf64 = -3, speed = 0.5, drift = -100,
    nickname = "zz", rank = 9,
  }
  local back = pb.decode("game.Player", pb.encode("game.Player", player))
  player.reward = "coins"  -- the oneof marker names the member present
  eqt(back, player)
end

function S.exact_bytes_of_small_messages()
  fresh("pb_game2", "pb_game3")
  local cases = {
    { "game.Player", { level = 1 }, "10 01" },
    { "game.Player", { level = -1 }, "10 FF FF FF FF FF FF FF FF FF 01" },
    { "game.Player", { drift = -1 }, "88 01 01" },
    { "game.Player", { deltas = { 1, -1 } }, "2A 02 02 01" },
    { "game.Player", { deltas = {} }, "2A 00" },                -- proto2 writes an empty run
    { "game.Player", { ids = { 1, 2 } }, "30 01 30 02" },
    { "game.Player", { scores = { [""] = 0 } }, "3A 00" },      -- a zero entry is still written
    { "game.Player", { phones = { {} } }, "22 00" },
    { "game.Player", { f32 = 1 }, "75 01 00 00 00" },
    { "game.Player", { color = -1 }, "60 FF FF FF FF FF FF FF FF FF 01" },
    { "game.Player", { color = "#2" }, "60 02" },
    { "game.Player", { name = "", ["not a field"] = 1, [1] = 2, [true] = 3 }, "0A 00" },
    { "game3.Match", { ints = { 1, 2, 3 } }, "12 03 01 02 03" }, -- proto3 packs implicitly
    { "game3.Match", { plain = { 1, 2, 3 } }, "18 01 18 02 18 03" },
    { "game3.Match", { id = 0, title = "", ok = false, ints = {}, mode = "MODE_NONE" }, "" },
    { "game3.Match", { ratio = -0.0 }, "71 00 00 00 00 00 00 00 80" }, -- -0.0 is not zero
    { "game3.Match", { maybe = 0 }, "30 00" },                  -- optional: written when zero
    { "game3.Match", { foo = 0 }, "40 00" },                    -- oneof members too
    { "game3.Match", { best = {} }, "52 00" },
    { "game3.Match", { items = { {}, { id = 1 } } }, "22 00 22 02 08 01" },
    { "game3.Match", { by_name = { k = {} } }, "5A 03 0A 01 6B" }, -- an empty value is left out
  }
  for _, c in ipairs(cases) do
    t.eq(hex(pb.encode(c[1], c[2])), c[3], c[1] .. " " .. show(c[2]))
  end
end

function S.encode_errors_name_the_field()
  fresh("pb_game2")
  local loop = {}
  loop.next = loop
  local cases = {
    { { name = true }, "string expected for field 'name', got boolean" },
    { { name = 5 }, "string expected for field 'name', got number" },
    { { level = "x" }, "number/'#number' expected for field 'level', got string" },
    { { level = {} }, "number/'#number' expected for field 'level', got table" },
    { { speed = "fast" }, "number/'#number' expected for field 'speed', got string" },
    { { level = 1e300 }, "number has no integer representation" },
    { { phones = true }, "table expected at field 'phones', got boolean" },
    { { phones = { 5 } }, "table expected at field 'phones', got number" },
    { { scores = 1 }, "table expected at field 'scores', got number" },
    { { scores = { [1] = 1 } }, "string expected for field 'key', got number" },
    { { color = "PURPLE" }, "can not encode unknown enum 'PURPLE' at field 'color'" },
    { { color = true }, "number/string expected at enum field 'color', got boolean" },
  }
  for _, c in ipairs(cases) do t.raises(c[2], pb.encode, "game.Player", c[1]) end
  t.raises("bad argument #2", pb.encode, "game.Player", { name = true })
  t.raises("table expected, got number", pb.encode, "game.Player", 5)
  t.raises("nested too deep", pb.encode, "game.Node", loop)
end

function S.decode_errors_give_the_offset()
  fresh("pb_game2", "pb_game3")
  local cases = {
    { "game.Player", "\8\1", "type mismatch for field 'name' at offset 2, bytes expected for type string, got varint" },
    { "game.Player", "\16\255", "invalid varint value at offset 2" },
    { "game.Player", "\10\255", "invalid bytes length: 0 (at offset 2)" },
    { "game.Player", "\10\10", "unfinished bytes (len 10 at offset 3)" },
    { "game.Player", "\117\1\2", "invalid fixed32 value at offset 2" },
    { "game.Player", "\121\1", "invalid fixed64 value at offset 2" },
    { "game.Player", "\58\1\8", "type mismatch for field 'key' at offset 4" },
    { "game.Player", "\56\1", "type mismatch for repeated field 'scores' at offset 2, bytes expected for type message, got varint" },
    { "game.Player", "\45\1\2\3\4", "type mismatch for packed repeated field 'deltas' at offset 2, varint expected for type sint64, got 32bit" },
    { "game3.Match", "\18\2\1", "unfinished bytes (len 2 at offset 3)" },
    { "game3.Match", "\18\1\255", "invalid varint value at offset 3" },
  }
  for _, c in ipairs(cases) do t.raises(c[3], pb.decode, c[1], c[2]) end
  t.raises("string/buffer/slice expected, got table", pb.decode, "game.Player", {})
  -- A target table keeps what was filled before the error.
  local into = {}
  t.raises("invalid varint", pb.decode, "game.Player", "\10\1A\16\255", into)
  t.eq(into.name, "A")
end

function S.unknown_and_truncated_fields_are_skipped()
  fresh("pb_game2")
  local inputs = {
    "\255\255\255\255\255\255\255\255\255\255\255",  -- a tag that does not end
    "\255",                                          -- a truncated tag
    "\200\62\255",                                   -- unknown varint, truncated
    "\201\62\1\2\3",                                -- unknown 64-bit, truncated
    "\202\62\250\127",                                   -- unknown bytes, length past the end
    "\203\62\250\127",                                   -- unknown group without its end
    "\204\62",                                       -- a stray group end
    "\205\62\1",                                     -- unknown 32-bit, truncated
    "\206\62\250\127",                                   -- wire type 6
    "\207\62",                                       -- wire type 7
  }
  for _, data in ipairs(inputs) do eqt(pb.decode("game.Player", data), {}, hex(data)) end
  -- A known field after a well-formed unknown group and varint.
  eqt(pb.decode("game.Player", "\203\62\8\1\204\62\200\62\1\16\3"), { level = 3 })
  -- Reading resumes right after the tag of a value that cannot be skipped.
  t.raises("invalid bytes length: 0 (at offset 4)", pb.decode, "game.Player", "\202\62\10")
end

function S.defaults_in_each_mode()
  fresh("pb_game2", "pb_game3")
  local d = pb.defaults("game.Defaults")
  eqt(d, { uint = 666, int = 777, yes = true, text = "foo", ratio = 0.125, color = "GREEN", no = false, __index = d })
  t.eq(d.__index, d)
  t.raises("type not found", pb.defaults, "game.Nothing")
  -- proto2 decodes only what is on the wire; proto3 fills zero values and arrays.
  eqt(pb.decode("game.Defaults", ""), {})
  eqt(pb.decode("game3.Match", ""), {
    id = 0, ints = {}, plain = {}, items = {}, mode = "MODE_NONE", by_name = {}, title = "", ok = false, ratio = 0,
  })
  eqt(pb.decode("game3.Match"), pb.decode("game3.Match", ""))
  pb.option("use_default_metatable")
  local m = pb.decode("game.Defaults", "")
  t.eq(getmetatable(m), pb.defaults("game.Defaults"))
  t.eq(m.text, "foo")
  t.eq(rawget(m, "text"), nil)
  pb.option("use_default_values")
  eqt(pb.decode("game.Defaults", "\16\5"), { uint = 666, int = 5, yes = true, text = "foo", ratio = 0.125, color = "GREEN", no = false })
  pb.option("no_default_values")
  pb.option("decode_default_array")
  eqt(pb.decode("game.Defaults", ""), { array = {} })
  pb.option("decode_default_message")
  eqt(pb.decode("game.Defaults", ""), { array = {}, inner = {} })
  pb.option("auto_default_values")
  pb.option("no_decode_default_array")
  pb.option("no_decode_default_message")
  pb.option("encode_default_values")
  t.eq(hex(pb.encode("game3.Match", { id = 0 })), "08 00")
  t.eq(hex(pb.encode("game3.Match", { ints = {} })), "12 00")
  pb.option("no_encode_default_values")
  t.raises("invalid option 'fancy'", pb.option, "fancy")
end

function S.array_and_map_metatables()
  fresh("pb_game3")
  local arrays = pb.defaults("*array")
  local maps = pb.defaults("*map")
  local m = pb.decode("game3.Match", "\18\1\1")
  t.eq(getmetatable(m.ints), arrays)
  t.eq(getmetatable(m.by_name), maps)
  t.eq(pb.defaults("*map", nil), maps, "turning it off returns the previous table")
  t.eq(getmetatable(pb.decode("game3.Match", "").by_name), nil)
end

function S.enums_by_name_or_number()
  fresh("pb_game2")
  t.eq(pb.enum("game.Color", "BLUE"), 2)
  t.eq(pb.enum("game.Color", 2), "BLUE")
  t.eq(pb.enum("game.Color", "NEGATIVE"), -1)
  t.eq(pb.enum("game.Color", 0), "CRIMSON", "the alias loaded last owns the number")
  t.eq(pb.enum("game.Color", "RED"), 0)
  t.eq(pb.enum("game.Color", 99), nil)
  local name, number, typename, default, label = pb.field("game.Player", "color")
  t.eq(name, "color"); t.eq(number, 12); t.eq(typename, ".game.Color"); t.eq(default, nil); t.eq(label, "optional")
  t.eq(select(2, pb.field("game.Color", "NEGATIVE")), -1)
  local back = pb.decode("game.Player", pb.encode("game.Player", { color = 123 }))
  t.eq(back.color, 123, "an unknown number stays a number")
  t.eq(pb.decode("game.Player", "\96\1").color, "GREEN")
  pb.option("enum_as_value")
  t.eq(pb.decode("game.Player", "\96\1").color, 1)
end

function S.int64_modes()
  fresh("pb_game2")
  local bytes = pb.encode("game.Player", { ids = { 1231234123, "#45645674567", "#18446744073709551615", "#0x10", "---1" } })
  pb.option("int64_as_string")
  eqt(pb.decode("game.Player", bytes).ids, { 1231234123, "#45645674567", "#18446744073709551615", 16, "#18446744073709551615" })
  t.eq(pb.decode("game.Player", pb.encode("game.Player", { gold = -12345678901 })).gold, "#-12345678901")
  pb.option("int64_as_hexstring")
  t.eq(pb.decode("game.Player", pb.encode("game.Player", { gold = -12345678901 })).gold, "#-0x2DFDC1C35")
  t.eq(pb.decode("game.Player", bytes).ids[3], "#0xFFFFFFFFFFFFFFFF")
  pb.option("int64_as_number")
  t.eq(pb.decode("game.Player", bytes).ids[3], -1, "a uint64 of all ones reads as -1 in number mode")
  t.eq(pb.decode("game.Player", pb.encode("game.Player", { level = 1.7 })).level, 1, "truncated toward zero")
  t.eq(pb.decode("game.Player", pb.encode("game.Player", { level = "0x10" })).level, 16)
  t.raises("number/'#number' expected for field 'gold', got cdata", pb.encode, "game.Player", { gold = 1LL })
end

function S.oneof_members_and_markers()
  fresh("pb_game2", "pb_game3")
  local cases = {
    { "game3.Match", {}, {} },
    { "game3.Match", { m3 = { id = 0 } }, { m3 = { id = 0, name = "" }, body = "m3" } },
    { "game3.Match", { foo = 0 }, { foo = 0, body = "foo" } },
    { "game3.Match", { bar = "" }, { bar = "", body = "bar" } },
    { "game3.Match", { maybe = 0 }, { maybe = 0, _maybe = "maybe" } },
    { "game.Player", { gift = { number = "9" } }, { gift = { number = "9" }, reward = "gift" } },
  }
  for _, c in ipairs(cases) do
    local back = pb.decode(c[1], pb.encode(c[1], c[2]))
    if c[1] == "game3.Match" then
      for k in pairs(pb.decode("game3.Match", "")) do if c[3][k] == nil then back[k] = nil end end
    end
    eqt(back, c[3], show(c[2]))
  end
  local name, number, _, _, _, oneof, index = pb.field("game.Player", "item")
  t.eq(name, "item"); t.eq(number, 10); t.eq(oneof, "reward"); t.eq(index, 0)
end

function S.maps_decode_missing_keys_and_values_as_zero()
  fresh("pb_game2", "pb_game3")
  eqt(pb.decode("game.Player", "\58\0").scores, { [""] = 0 })
  t.raises("type mismatch for field 'key' at offset 4, bytes expected for type string, got varint",
    pb.decode, "game.Player", "\58\2\8\1")
  eqt(pb.decode("game.Player", "\58\4\99\10\1\1").scores, { ["\1"] = 0 }, "a junk tag before the key")
  eqt(pb.decode("game.Player", "\66\0").by_slot, { [0] = {} })
  local m = pb.decode("game3.Match", "\90\0")
  eqt(m.by_name, { [""] = { id = 0, name = "" } })
end

function S.packed_and_unpacked_forms_decode_alike()
  fresh("pb_game2", "pb_game3")
  eqt(pb.decode("game3.Match", "\26\3\1\2\3").plain, { 1, 2, 3 }, "packed run for an unpacked field")
  eqt(pb.decode("game3.Match", "\16\1\16\2").ints, { 1, 2 }, "single elements for a packed field")
  eqt(pb.decode("game.Player", "\40\1\42\1\4").deltas, { -1, 2 })
end

function S.hooks_run_in_order()
  fresh("pb_game2")
  local log = {}
  local function logger(name) return function(v) log[#log + 1] = name; if type(v) == "table" then v.hooked = true end end end
  t.eq(pb.hook("game.Phone"), nil)
  t.raises("function expected, got boolean", pb.hook, "game.Phone", true)
  t.raises("type not found", pb.hook, "game.Nope")
  t.eq(pb.hook("game.Phone", logger("Phone")), nil)
  t.eq(type(pb.hook("game.Phone")), "function")
  pb.hook("game.Phone.Kind", logger("Kind"))
  pb.hook("game.Player", logger("Player"))
  local bytes = pb.encode("game.Player", { phones = { { kind = "HOME" }, { kind = "WORK" } } })
  local back = pb.decode("game.Player", bytes)
  t.eq(#log, 0, "hooks are off until enabled")
  pb.option("enable_hooks")
  back = pb.decode("game.Player", bytes)
  t.eq(table.concat(log, ","), "Kind,Phone,Kind,Phone,Player")
  t.eq(back.hooked, true)
  t.eq(back.phones[1].hooked, true)
  pb.hook("game.Phone.Kind", function(v) return { v } end)
  eqt(pb.decode("game.Player", bytes).phones[2].kind, { "WORK" })
  pb.option("disable_hooks")
  -- Encode hooks turn strings into tables; they may encode themselves (encode is re-entrant).
  log = {}
  pb.encode_hook("game.Player", function(v) log[#log + 1] = "Player" end)
  pb.encode_hook("game.Phone", function(v)
    if type(v) == "string" then
      log[#log + 1] = "Phone"
      local number, kind = v:match("(%d+)|(%a+)")
      pb.encode("game.Phone", { number = "nested" })
      return { number = number, kind = kind }
    end
  end)
  pb.encode_hook("game.Phone.Kind", function(v) log[#log + 1] = "Kind"; return v == "h" and "HOME" or nil end)
  pb.option("enable_enchooks")
  local out = pb.encode("game.Player", { phones = { "12|h", "34|WORK" } })
  t.eq(table.concat(log, ","), "Player,Phone,Kind,Phone,Kind")
  eqt(pb.decode("game.Player", out).phones, { { number = "12", kind = "HOME" }, { number = "34", kind = "WORK" } })
end

function S.hook_errors_propagate()
  fresh("pb_game2")
  pb.option("enable_hooks")
  pb.hook("game.Phone", function() error("phone hook failed") end)
  t.raises("phone hook failed", pb.decode, "game.Player", "\34\0")
  pb.option("enable_enchooks")
  pb.encode_hook("game.Phone", function() error("encode hook failed") end)
  t.raises("encode hook failed", pb.encode, "game.Player", { phones = { {} } })
  -- A hook that clears the whole state mid-decode does not pull the types from under it.
  pb.hook("game.Phone", function() pb.clear() end)
  t.ok(pb.decode("game.Player", "\34\0\34\0"), "decode finishes")
  t.eq(pb.type("game.Player"), nil)
end

function S.clear_types_and_fields()
  fresh("pb_game2", "pb_depend")
  pb.clear("not-exists")
  pb.clear("game.Player", "level")
  eqt(pb.decode("game.Player", "\16\1\10\1A"), { name = "A" }, "a cleared field is unknown")
  pb.clear("game.Player", 1)
  eqt(pb.decode("game.Player", "\10\1A"), {})
  pb.clear("game.Phone")
  t.eq(pb.type("game.Phone"), nil)
  t.raises("type 'game.Phone' does not exists", pb.encode, "game.Phone", {})
  t.eq(hex(pb.encode("Wrapper", { phone = { number = "1" }, other = 2 })), "10 02", "fields of a cleared type are left out")
  eqt(pb.decode("Wrapper", "\10\3\10\1\49\16\2"), { other = 2 })
  pb.load(read("pb_game2.pb"))
  eqt(pb.decode("Wrapper", "\10\3\10\1\49"), { phone = { number = "1" } }, "reloading revives it")
  pb.clear()
  t.eq(pb.type("Wrapper"), nil)
  t.eq(pb.types()(), nil)
end

function S.references_to_types_loaded_later()
  fresh("pb_depend")
  t.eq(select(3, pb.type("game.Phone")), "message", "a referenced type exists, empty")
  eqt(pb.decode("Wrapper", pb.encode("Wrapper", { phone = { number = "1" } })), { phone = {} })
  pb.load(read("pb_game2.pb"))
  eqt(pb.decode("Wrapper", pb.encode("Wrapper", { phone = { number = "1" } })), { phone = { number = "1" } })
end

function S.encode_order_gives_identical_bytes()
  fresh("pb_game2")
  pb.option("encode_order")
  local player = { name = "a", level = 2, gold = 3, color = "BLUE", speed = 1.5, nickname = "n", rank = 1 }
  local a = pb.encode("game.Player", player)
  local b = pb.encode("game.Player", { rank = 1, nickname = "n", speed = 1.5, color = "BLUE", gold = 3, level = 2, name = "a" })
  t.eq(a, b)
  t.eq(hex(a):sub(1, 5), "0A 01", "ascending field numbers")
end

-- What a Lua .proto compiler does: encode a FileDescriptorSet table with the descriptor
-- types loaded, then load the result.
function S.descriptor_sets_built_from_lua_tables()
  fresh("descriptor")
  t.ok(pb.type("google.protobuf.FileDescriptorSet"), "the descriptor types")
  -- A custom option is declared (and loaded) before the file that uses it.
  local options = pb.encode(".google.protobuf.FileDescriptorSet", { file = { { name = "opt.proto",
    extension = { { name = "label", number = 51000, label = 1, type = 9, extendee = ".google.protobuf.EnumValueOptions" } } } } })
  t.eq(pb.load(options), true)
  local set = {
    file = { {
      name = "inline.proto", package = "inl", syntax = "proto3",
      options = { optimize_for = "SPEED", java_package = "x", ["my.opt"] = { a = 1 } },
      dependency = { "google/protobuf/descriptor.proto" },
      enum_type = { { name = "Kind", value = {
        { name = "NONE", number = 0, options = { label = "first" } }, { name = "SOME", number = 2 ^ 29 - 1 } } } },
      message_type = { {
        name = "Thing",
        field = {
          { name = "id", number = 1, label = 1, type = 5 },
          { name = "tags", number = 2, label = 3, type = 9, options = { ctype = "CORD", deprecated = true } },
          { name = "kind", number = 3, label = 1, type = 14, type_name = ".inl.Kind", default_value = "nil" },
          { name = "ints", number = 4, label = 3, type = 17 },
        },
        reserved_range = { { start = 10, ["end"] = 20 } },
      } },
      service = { { name = "Svc", method = { { name = "Go", input_type = ".inl.Thing", output_type = ".inl.Thing", client_streaming = "stream" } } } },
    } },
  }
  local bytes = pb.encode(".google.protobuf.FileDescriptorSet", set)
  local ok, pos = pb.load(bytes)
  t.eq(ok, true, "load at " .. tostring(pos))
  t.eq(hex(pb.encode("inl.Thing", { ints = { -1, 1 } })), "22 02 01 02")
  t.eq(select(4, pb.field("inl.Thing", "kind")), "nil", "the default text as given")
  local decoded = pb.decode(".google.protobuf.FileDescriptorSet", bytes)
  t.eq(decoded.file[1].enum_type[1].value[1].options.label, "first", "a custom option read back")
  t.eq(decoded.file[1].service[1].method[1].client_streaming, true)
  t.eq(decoded.file[1].message_type[1].field[2].options.ctype, "CORD")
  -- A definition that cannot be built fails after what came before it was built.
  local broken = pb.encode(".google.protobuf.FileDescriptorSet", { file = { {
    message_type = { { name = "Half", field = { { name = "a", number = 1, type = 5 }, { number = 2, type = 5 } } } } } } })
  local ok2, pos2 = pb.load(broken)
  t.eq(ok2, false)
  t.eq(pos2, #broken + 1)
  t.eq(pb.field("Half", "a"), "a")
  -- A field without a type loads; encoding it fails, and decoding names the wire types.
  t.eq(pb.load(pb.encode(".google.protobuf.FileDescriptorSet", { file = { { message_type = { { name = "Untyped",
    field = { { name = "u", number = 1 }, { name = "p", number = 2, label = 3, options = { packed = true } } } } } } } })), true)
  t.eq(select(3, pb.field("Untyped", "u")), "<unknown>")
  t.raises("unknown type <unknown>", pb.encode, "Untyped", { u = 1 })
  local wires = { "varint", "64bit", "bytes", "gstart", "gend", "32bit" }
  for wire = 0, 5 do
    t.raises("<unknown> expected for type <unknown>, got " .. wires[wire + 1], pb.decode, "Untyped", string.char(8 + wire))
  end
  t.raises("unknown type <unknown> (0)", pb.decode, "Untyped", "\14")
  t.raises("type mismatch for packed repeated field 'p' at offset 2, <unknown> expected for type <unknown>, got varint",
    pb.decode, "Untyped", "\16\1")
  -- A field, an extension without extendee, a message field without type name: no load.
  for _, file in ipairs({
    { extension = { { name = "x", number = 1, type = 5 } } },
    { message_type = { { name = "M", field = { { name = "m", number = 1, type = 11 } } } } },
    { enum_type = { { name = "E", value = { { number = 1 } } } } },
  }) do
    t.eq(pb.load(pb.encode(".google.protobuf.FileDescriptorSet", { file = { file } })), false)
  end
end

function S.pack_and_unpack_by_field_order()
  fresh("pb_game3")
  local bytes = pb.pack("game3.Item", 5, "sword")
  eqt(pb.decode("game3.Item", bytes), { id = 5, name = "sword" })
  local id, name = pb.unpack("game3.Item", bytes)
  t.eq(id, 5); t.eq(name, "sword")
  local a, b = pb.unpack("game3.Item", "")
  t.eq(a, 0); t.eq(b, "")
  t.raises("number/'#number' expected for field 'id', got string", pb.pack, "game3.Item", "x")
  -- With a buffer, both append to it and return it.
  local buffer = require("pb.buffer")
  for _, c in ipairs({
    { "pack", function(b) return pb.pack("game3.Item", b, 5, "sword") end },
    { "encode", function(b) return pb.encode("game3.Item", { id = 5, name = "sword" }, b) end },
  }) do
    local b = buffer("x")
    t.eq(c[2](b), b, c[1] .. " returns the buffer")
    local all = b:result()
    t.eq(all:sub(1, 1), "x", c[1] .. " appends to the buffer")
    eqt(pb.decode("game3.Item", all:sub(2)), { id = 5, name = "sword" })
  end
  pb.option("no_default_values")
  t.eq(select("#", pb.unpack("game3.Item", "")), 2)
  t.eq(pb.unpack("game3.Item", ""), nil)
end

function S.conv_values()
  local conv = require("pb.conv")
  pb.state(nil)
  local cases = {
    { "encode_int32", 0xFFFFFFFF, -1 }, { "encode_int32", 0x123FFFFFFFF, -1 }, { "encode_int32", 0x12300000123, 0x123 },
    { "encode_uint32", -1, 4294967295 }, { "decode_uint32", -1, 4294967295 },
    { "encode_sint32", 0, 0 }, { "encode_sint32", -1, 1 }, { "encode_sint32", 1, 2 }, { "encode_sint32", -2, 3 },
    { "encode_sint32", -123, 245 }, { "encode_sint32", 123, 246 },
    { "decode_sint32", 0xFFFFFFFF, -2 ^ 31 }, { "decode_sint32", 0xFFFFFFFE, 2 ^ 31 - 1 },
    { "encode_sint64", -1, 1 }, { "decode_sint64", 3, -2 },
    { "encode_float", 0.125, 0x3E000000 }, { "decode_float", 0x3E000000, 0.125 },
    { "decode_double", "#0x3FC0000000000000", 0.125 },
  }
  for _, c in ipairs(cases) do t.eq(conv[c[1]](c[2]), c[3], c[1] .. "(" .. tostring(c[2]) .. ")") end
  pb.option("int64_as_string")
  t.eq(conv.encode_int32(-1), "#18446744073709551615")
  t.eq(conv.decode_sint64(conv.encode_sint64("#-9223372036854775808")), "#-9223372036854775808")
  t.eq(conv.encode_double(0.125), "#4593671619917905920")
  t.raises("integer format error: 'foo'", conv.encode_int32, "foo")
  t.raises("number/string expected, got boolean", conv.encode_int32, true)
  t.raises("number has no integer representation", conv.encode_int32, 1e308)
end

function S.buffer_pack_formats()
  local buffer = require("pb.buffer")
  pb.state(nil)
  local cases = {
    { { "vvv", 1, 2, 3 }, "01 02 03" }, { { "d", 4294967295 }, "FF FF FF FF" },
    { { "q", "#9223372036854775807" }, "FF FF FF FF FF FF FF 7F" }, { { "s", "foo" }, "03 66 6F 6F" },
    { { "b", true }, "01" }, { { "f", 0.125 }, "00 00 00 3E" }, { { "F", 0.125 }, "00 00 00 00 00 00 C0 3F" },
    { { "i", 4294967295 }, "FF FF FF FF FF FF FF FF FF 01" }, { { "j", 4294967295 }, "01" },
    { { "u", 4294967295 }, "FF FF FF FF 0F" }, { { "J", "#9223372036854775807" }, "FE FF FF FF FF FF FF FF FF 01" },
    { { "(vvv)", 1, 2, 3 }, "03 01 02 03" }, { { "((vvv))", 1, 2, 3 }, "04 03 01 02 03" },
    { { "c", ("x"):rep(1025) }, ("78 "):rep(1025):sub(1, -2) },
  }
  for _, c in ipairs(cases) do t.eq(hex(buffer.pack(unpack(c[1]))), c[2], c[1][1]) end
  t.eq(buffer("foo", "bar"):result(), "foobar")
  t.eq(buffer.new("foo", "bar"):result(), "foobar")
  t.eq(buffer():pack("s", "x"):result(), "\1x")
  local b = buffer("abc")
  t.eq(#b, 3)
  t.ok(tostring(b):find("^pb.Buffer"), "tostring")
  t.eq(#b:reset(), 0)
  t.eq(#b:reset("foo", "bar"), 6)
  b:delete()
  t.eq(b:result(), "")
  t.eq(b:pack("v", 1):result(), "\1")
  fresh("pb_game3")
  local e = buffer()
  t.eq(pb.encode("game3.Item", { id = 1 }, e), e)
  t.eq(hex(e:pack("#", 0):result()), "02 08 01")
  t.eq(pb.fromhex("01 23 456789ABCDEF"), "\1\35\69\103\137\171\205\239")
  local errors = {
    { { "(v", 1 }, "unmatch '(' in format" }, { { "v)", 1 }, "unexpected ')' in format" },
    { { "i", "x" }, "number/'#number' expected for type 'int32', got string" },
    { { "i", true }, "number/'#number' expected for type 'int32', got boolean" },
    { { "!" }, "invalid formater: '!'" }, { { "v", "foo" }, "integer format error: 'foo'" },
    { { "v", 1e308 }, "number has no integer representation" }, { { "#", 10 }, "encode bytes failed" },
    { { "S", "" }, "unknown type message" },
  }
  for _, c in ipairs(errors) do t.raises(c[2], buffer.pack, unpack(c[1])) end
  local kept = buffer("ok")
  pcall(kept.pack, kept, "vv", 1, "bad")
  t.eq(kept:result(), "ok", "a failed pack leaves the buffer as it was")
end

function S.slice_views_and_reads()
  local slice = require("pb.slice")
  pb.state(nil)
  local s = slice.new("\3\1\2\3")
  t.eq(s:level(), 1)
  eqt({ s:level(-1) }, { 1, 1, 4 })
  t.eq(s:enter(), s)
  t.eq(s:level(), 2)
  eqt({ s:level(-1) }, { 2, 2, 4 })
  eqt({ s:level(1) }, { 5, 1, 4 })
  eqt({ s:unpack("vvv") }, { 1, 2, 3 })
  t.eq(s:unpack("v"), nil)
  t.eq(s:leave(), s)
  t.eq(s:unpack("+s", -4), "\1\2\3")
  local deep = slice("\1\2\3\4")
  for _ = 1, 19 do deep:enter(1, 4) end
  t.eq(deep:level(), 20)
  t.eq(select(2, deep:leave(19)), 1)
  local one = slice("abc")
  eqt({ one:leave() }, { one, 1 })
  t.raises("level (5) exceed max level 1", one.leave, one, 5)
  eqt({ slice.unpack("\255\1", "v@") }, { 255, 3 })
  eqt({ slice.unpack("\1", "v*v", 1) }, { 1, 1 })
  eqt({ slice.unpack("foobar", "cc", 3, 3) }, { "foo", "bar" })
  t.eq(slice("foobar"):result(-3), "bar")
  t.eq(#slice("foobar"), 6)
  t.eq(#slice("foobar"):reset(), 0)
  t.eq(#slice("x"):reset("foo"), 3)
  t.eq(slice.new():level(), 0)
  local errors = {
    { "\255", "v", "invalid varint value at offset 1" }, { "\1", "d", "invalid fixed32 value at offset 1" },
    { "\1", "q", "invalid fixed64 value at offset 1" }, { "\5a", "s", "invalid bytes value at offset 1" },
    { "ab", "c", "format argument exceed" }, { "\5a", "t", "unfinished bytes (len 5 at offset 2)" },
    { "a", "!", "invalid formater: '!'" }, { "a", "g", "unknown type group (10)" },
  }
  for _, c in ipairs(errors) do t.raises(c[3], slice.unpack, c[1], c[2]) end
  t.raises("bytes wireformat expected at offset 1", slice("\5").enter, slice("\5"))
  t.raises("string/buffer/slice expected, got boolean", slice.new, true)
  -- A slice keeps its data alive and can be decoded from without advancing.
  fresh("pb_game3")
  local item = slice(pb.encode("game3.Item", { id = 4 }))
  collectgarbage()
  t.eq(pb.decode("game3.Item", item).id, 4)
  t.eq(#item, 2)
end

function S.io_reads_and_writes_files()
  local pio = require("pb.io")
  local name = os.tmpname()
  t.ok(pio.dump(name, "a\0", require("pb.buffer")("b")), "dump")
  t.eq(pio.read(name), "a\0b")
  os.remove(name)
  local value, msg = pio.read(name)
  t.eq(value, nil)
  t.ok(msg:find(name, 1, true), "the message names the file")
  t.raises("string/buffer/slice expected, got table", pio.dump, name, {})
end

function S.unsafe_pointers_and_global_state()
  local unsafe = require("pb.unsafe")
  fresh("pb_game3")
  local bytes = pb.encode("game3.Item", { id = 9 })
  local p, n = unsafe.touserdata(bytes)
  t.eq(n, #bytes)
  t.eq(unsafe.decode("game3.Item", p, n).id, 9)
  t.eq(unsafe.slice(p, n):unpack("v"), 8)
  t.raises("unsupport operation for raw mode slice", function() unsafe.slice(p, n):level() end)
  local null = unsafe.touserdata(true)
  t.raises("userdata expected, got userdata", unsafe.slice, null, 0)
  t.raises("userdata expected, got boolean", unsafe.load, true, 0)
  local ep, en = unsafe.touserdata("")
  eqt({ unsafe.load(ep, en) }, { true, 1 })
  t.eq(unsafe.use("global"), true)
  t.eq(unsafe.use("local"), true)
  t.raises("invalid option 'other'", unsafe.use, "other")
end

function S.malformed_input_never_crashes()
  fresh("pb_game2", "pb_game3", "descriptor")
  local slice = require("pb.slice")
  local buffer = require("pb.buffer")
  -- Every prefix of real data, and the same with one byte flipped, through every decoding
  -- entry point: each returns or raises, none crashes.
  local samples = {
    pb.encode("game.Player", { name = "x", phones = { { number = "1" } }, deltas = { 1, -2 }, scores = { a = 1 }, gift = {} }),
    read("pb_game2.pb"),
  }
  for _, data in ipairs(samples) do
    for cut = 0, #data do
      local flipped = data:sub(1, cut) .. string.char(bit.bxor(data:byte(cut + 1) or 0, 0x5A)) .. data:sub(cut + 2)
      for _, part in ipairs({ data:sub(1, cut), flipped }) do
        pcall(pb.decode, "game.Player", part)
        pcall(pb.decode, "game3.Match", part)
        pcall(pb.decode, ".google.protobuf.FileDescriptorSet", part)
        pcall(pb.unpack, "game.Player", part)
        pcall(pb.load, part)
        pcall(slice.unpack, part, "vvsqdtcv", 3)
      end
    end
  end
  -- A self-nesting message 300 levels deep is refused instead of exhausting the stack.
  local nested = ""
  for _ = 1, 300 do nested = buffer.pack("vs", 0x1A, nested) end
  t.raises("nested too deep", pb.decode, ".google.protobuf.DescriptorProto", nested)
  t.eq(pb.load(buffer.pack("vs", 0x0A, buffer.pack("vs", 0x22, nested))), false)
end

return S
