-- The protobuf.c module, through a Lua half written for these tests (protobuf.lua beside this
-- file) and directly, on proto/pbc_book.proto.
local t = require("testing")
local S = {}

local function read(name) return t.read(PB_FIXTURES .. "/" .. name) end

local c = require("protobuf.c")
local protobuf = require("protobuf")
protobuf.register(read("pbc_book.pb"))
local env = protobuf.env

local function hex(s) return (s:gsub(".", function(ch) return string.format("%02X ", ch:byte()) end):gsub(" $", "")) end

function S.module_registers_the_5_1_way()
  t.eq(package.loaded["protobuf.c"], c)
  t.eq(_G.protobuf.c, c, "the global protobuf table holds the C table as its field c")
  local n = 0
  for name, f in pairs(c) do if type(f) == "function" and name:sub(1, 1) == "_" then n = n + 1 end end
  t.eq(n, 37)
end

function S.the_descriptor_types_read_a_registered_set()
  local set = protobuf.decode("google.protobuf.FileDescriptorSet", read("pbc_book.pb"))
  local file = set.file[1]
  t.eq(file.name, "pbc_book.proto")
  t.eq(file.package, "book")
  local person = file.message_type[2]
  t.eq(person.name, "Person")
  local lines = {}
  for _, f in ipairs(person.field) do lines[#lines + 1] = f.name .. " [" .. f.number .. "] " .. f.label end
  t.eq(table.concat(lines, ", ", 1, 6), "name [1] LABEL_REQUIRED, id [2] LABEL_REQUIRED, email [3] LABEL_OPTIONAL, " ..
    "phone [4] LABEL_REPEATED, test [5] LABEL_REPEATED, profile [6] LABEL_OPTIONAL")
  t.eq(#file.message_type[3].field, 0, "an absent repeated member reads as {}")
  t.eq(protobuf.check("book.Person"), true)
  t.eq(protobuf.check("book.Person.PhoneType"), false, "enums are not messages")
  t.eq(protobuf.check(".book.Person"), false, "a leading dot is not stripped")
  t.eq(protobuf.check("book.Person", "book.Ext.test"), true, "extensions are named by their scope")
  t.eq(protobuf.enum_id("book.Person.PhoneType", "WORK"), 2)
  t.eq(protobuf.enum_id("book.Person.PhoneType", "FAX"), nil)
end

-- Reads one field of bytes with a read message, deleting it after.
local function readField(getter, data, field)
  local m = c._rmessage_new(env, "book.Person", data)
  local v = getter(m, field, 0)
  c._rmessage_delete(m)
  return v
end

function S.round_trip_with_defaults_read_through_the_metatable()
  local minusOne = readField(c._rmessage_int32, "\61\255\255\255\255", "f32")
  local bytes = protobuf.encode("book.Person", {
    name = "Alice", id = 12345, phone = { { number = "1301234567" }, { number = "87654321", type = "WORK" } },
    test = { 1, -2, 3 }, big = -2 ^ 40, count = 4000000000, ratio = 0.25, flag = true, blob = "\0\1",
    f32 = minusOne,
    f64 = "\1\0\0\0\0\0\0\128", floats = { 1.5, 2.5, 3.5 }, drift = 7, ["book.Ext.test"] = 5,
  })
  local p = protobuf.decode("book.Person", bytes)
  t.eq(p.name, "Alice"); t.eq(p.id, 12345); t.eq(p.email, "", "an absent string reads as its default")
  t.eq(p.phone[1].number, "1301234567"); t.eq(p.phone[1].type, "HOME", "the declared default")
  t.eq(p.phone[2].type, "WORK")
  t.eq(table.concat(p.test, ","), "1,-2,3")
  t.eq(p.big, -2 ^ 40); t.eq(p.count, 4000000000); t.eq(p.ratio, 0.25); t.eq(p.flag, true); t.eq(p.blob, "\0\1")
  t.eq(hex(readField(c._rmessage_int64, bytes, "f64")), "01 00 00 00 00 00 00 80")
  t.eq(p.f64, "\1\0\0\0\0\0\0\128")
  t.eq(p.f32, minusOne, "fixed32 values are light userdata")
  t.eq(table.concat(p.floats, ","), "1.5,2.5,3.5", "a packed float run of several elements")
  t.eq(p.drift, 7)
  t.eq(p["book.Ext.test"], 5)
  t.eq(p.profile.icon, "", "an absent sub-message reads as defaults")
  t.raises("nickname", function() return p.nickname end)
  local empty = protobuf.decode("book.Person", "")
  t.eq(empty.ratio, 0.5); t.eq(empty.drift, -3); t.eq(#empty.phone, 0)
  -- Writing into one message's defaulted sub-message does not reach another's.
  empty.profile.nick_name = "AHA"
  t.eq(protobuf.decode("book.Person", "").profile.nick_name, "")
end

function S.lazy_sub_messages_expand_on_first_use()
  local bytes = protobuf.encode("book.Person", { name = "A", id = 1, phone = { { number = "123456789", type = "MOBILE" } } })
  local p = protobuf.decode("book.Person", bytes)
  local raw = rawget(p.phone, 1)
  t.eq(rawget(raw, 1), "book.Person.PhoneNumber")
  local inner = rawget(raw, 2)
  t.eq(#inner, 13)
  t.ok(inner:find("\16\0", 1, true), "MOBILE is written: it differs from the default")
  t.eq(raw.type, "MOBILE")
  t.eq(rawget(raw, 1), nil, "expanded in place")
  local whole = protobuf.extract(protobuf.decode("book.Person", bytes))
  t.eq(rawget(whole.phone[1], "number"), "123456789")
end

-- The order the calls arrive in, packed fields after the scalars, sub-messages last.
function S.write_order_and_exact_bytes()
  local w = c._wmessage_new(env, "book.Person")
  c._wmessage_string(w, "email", "e")
  c._wmessage_integer(w, "test", 1)
  c._wmessage_string(w, "name", "A")
  c._wmessage_string(c._wmessage_message(w, "profile"), "icon", "i")
  c._wmessage_integer(w, "test", 2)
  c._wmessage_integer(w, "id", 1)
  c._wmessage_string(c._wmessage_message(w, "phone"), "number", "1")
  local second = c._wmessage_message(w, "phone")
  c._wmessage_string(second, "number", "2")
  c._wmessage_string(second, "type", "WORK")
  t.eq(hex(c._wmessage_buffer_string(w)), "1A 01 65 0A 01 41 10 01 2A 02 01 02 32 03 12 01 69 22 03 0A 01 31 22 05 0A 01 32 10 02")
  local p, n = c._wmessage_buffer(w)
  t.eq(type(p), "userdata"); t.eq(n, 29)
  c._wmessage_delete(w)
  local cases = {
    { "id", c._wmessage_integer, -1, "10 FF FF FF FF FF FF FF FF FF 01" },
    { "email", c._wmessage_string, "", "" },          -- an optional field equal to its default
    { "name", c._wmessage_string, "", "0A 00" },      -- required fields are always written
    { "ratio", c._wmessage_real, 0.5, "" },
    { "drift", c._wmessage_integer, -1, "78 01" },
    { "big", c._wmessage_int52, -1, "48 FF FF FF FF FF FF FF FF FF 01" },
    { "count", c._wmessage_uint52, 2 ^ 32 + 5, "50 05" },
    { "f64", c._wmessage_int64, "\1\2\3\4\5\6\7\8", "41 01 02 03 04 05 06 07 08" },
  }
  for _, case in ipairs(cases) do
    local wm = c._wmessage_new(env, "book.Person")
    case[2](wm, case[1], case[3])
    t.eq(hex(c._wmessage_buffer_string(wm)), case[4], case[1])
    c._wmessage_delete(wm)
  end
end

function S.errors_name_what_was_wrong()
  local w = c._wmessage_new(env, "book.Person")
  local cases = {
    { "Write string error : FAX", c._wmessage_string, c._wmessage_message(w, "phone"), "type", "FAX" },
    { "Write string error : x", c._wmessage_string, w, "nickname", "x" },
    { "negative number : -1 passed to unsigned field", c._wmessage_uint52, w, "count", -1 },
    { "Need a lightuserdata for int32", c._wmessage_int32, w, "f32", 5 },
    { "Need an 8 length string for int64", c._wmessage_int64, w, "f64", "short" },
    { "Need an int64 type", c._wmessage_int64, w, "f64", 5 },
    { "userdata 1 is nil", c._wmessage_integer, nil, "id", 1 },
    { "userdata 1 is nil", c._rmessage_integer, c._wmessage_new(env, "book.Nothing"), "id", 0 },
  }
  for _, case in ipairs(cases) do t.raises(case[1], case[2], case[3], case[4], case[5]) end
  local sub = c._wmessage_message(w, "profile")
  t.raises("belongs to its parent", c._wmessage_delete, sub)
  c._wmessage_delete(w)
  t.raises("invalid handle", c._wmessage_integer, w, "id", 1)
  t.raises("invalid handle", c._wmessage_integer, sub, "icon", "x")
  -- Readers: a sub-reader and the shared empty reader are freed with their owners.
  local r = c._rmessage_new(env, "book.Person", "\34\3\10\1\49")
  local phone = c._rmessage_message(r, "phone", 0)
  t.eq(c._rmessage_string(phone, "number", 0), "1")
  t.raises("belongs to its parent", c._rmessage_delete, phone)
  t.raises("belongs to its parent", c._rmessage_delete, c._rmessage_message(r, "profile"))
  c._rmessage_delete(r)
  t.raises("invalid handle", c._rmessage_string, phone, "number", 0)
  local kept = c._rmessage_new(env, "book.Person", "")
  c._add_rmessage(protobuf.collector, kept)
  t.raises("belongs to the collector", c._rmessage_delete, kept)
  t.raises("invalid handle", c._rmessage_integer, env, "id", 0)
  t.raises("register fail", c._env_register, env, "\255")
  t.eq(c._last_error(env), "register open google.protobuf.FileDescriptorSet fail")
  t.eq(c._last_error(env), "", "reading the last error clears it")
  t.raises("register fail", c._env_register, env, "")
  t.eq(c._last_error(env), "register empty")
  -- A file whose import was never registered, and a reference that never resolves.
  local set = protobuf.encode("google.protobuf.FileDescriptorSet", { file = {
    { name = "late.proto", dependency = { "missing.proto" }, message_type = { { name = "Late" } } } } })
  t.raises("register fail", c._env_register, env, set)
  t.eq(c._last_error(env), "register dependency error")
  local dangling = protobuf.encode("google.protobuf.FileDescriptorSet", { file = {
    { name = "dangling.proto", message_type = { { name = "D", field = {
      { name = "x", number = 1, label = "LABEL_OPTIONAL", type = "TYPE_MESSAGE", type_name = ".Nowhere" } } } } } } })
  t.raises("register fail", c._env_register, env, dangling)
  t.ok(c._last_error(env):find("Nowhere", 1, true), "the unresolved name is reported")
  c._env_register(env, read("pbc_book.pb"))  -- registering a file again is harmless
  local ok, err = protobuf.decode("book.Person", "\10\5ab")
  t.eq(ok, false); t.eq(err, "decode context error")
  -- a varint where the text field is: the error names the field
  ok, err = protobuf.decode("book.Person", "\8\1")
  t.eq(ok, false); t.eq(err, "decode context error: field 'name' of book.Person has wire type 0, not 2")
end

function S.pattern_pack_and_unpack()
  local phone = protobuf.pack("book.Person.PhoneNumber number", "87654321")
  local bytes = protobuf.pack("book.Person name id phone", "Alice", 123, { phone })
  local name, id, phones = protobuf.unpack("book.Person name id phone", bytes)
  t.eq(name, "Alice"); t.eq(id, 123); t.eq(type(phones[1][1]), "userdata"); t.eq(phones[1][2], #phone)
  local number, kind = protobuf.unpack("book.Person.PhoneNumber number type", phone)
  t.eq(number, "87654321"); t.eq(kind, 1, "an absent enum gives its default number")
  t.eq(hex(protobuf.pack("book.Person name id", "A", -5)), "0A 01 41 10 FB FF FF FF FF FF FF FF FF 01")
  local a, b, e, tests = protobuf.unpack("book.Person name id email test", "")
  t.eq(a, ""); t.eq(b, 0); t.eq(e, ""); t.eq(#tests, 0)
  t.eq(select("#", protobuf.unpack("book.Person name id", "\10\5ab")), 0, "nothing at all on bad bytes")
  t.eq(protobuf.unpack("book.Person drift", protobuf.pack("book.Person drift", -9)), -9)
  t.raises("create patten book.Person (@name %d) failed", c._pattern_new, env, "book.Person", "@name %d")
  t.raises("need table for array type", protobuf.pack, "book.Person test", 5)
  t.eq(type(c._pattern_size("siM")), "number")
end

function S.encode_with_a_callback_and_decode_from_a_pointer()
  local value = protobuf.encode("book.Profile", { icon = "i" }, function(p, n, extra)
    local m = protobuf.decode("book.Profile", p, n)
    return m.icon .. extra
  end, "!")
  t.eq(value, "i!")
end

function S.malformed_input_never_crashes()
  local bytes = protobuf.encode("book.Person", { name = "A", id = 1, test = { 1, 2 }, floats = { 1 },
    phone = { { number = "1" } }, profile = { icon = "x" }, f64 = "12345678" })
  local pat = protobuf.pack("book.Person name id test phone", "A", 1, { 1 }, { "\10\1\49" })
  local other = c._env_new()  -- registrations of broken sets go to an environment of their own
  local otherCollector = c._gc(other)
  for _, data in ipairs({ bytes, pat, read("pbc_book.pb") }) do
    for cut = 0, #data do
      local flipped = data:sub(1, cut) .. string.char(bit.bxor(data:byte(cut + 1) or 0, 0x5A)) .. data:sub(cut + 2)
      for _, part in ipairs({ data:sub(1, cut), flipped }) do
        local m = protobuf.decode("book.Person", part)
        if m then pcall(protobuf.extract, m) end
        local r = c._rmessage_new(env, "book.Person", part)
        if r then
          c._rmessage_string(r, "name", 0); c._rmessage_size(r, "phone"); c._rmessage_integer(r, "test", 99)
          c._rmessage_message(r, "phone", 5)
          c._rmessage_delete(r)
        end
        pcall(protobuf.unpack, "book.Person name id test phone", part)
        pcall(c._env_register, other, part)
      end
    end
  end
  c._last_error(env)
  otherCollector = nil
end

return S
