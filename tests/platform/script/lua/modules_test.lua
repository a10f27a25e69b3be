-- The native modules linked into the host.
local t = require("testing")
local S = {}

function S.cjson_and_cjson_safe_are_loaded()
  t.ok(package.loaded["cjson"], "cjson in package.loaded")
  t.ok(package.loaded["cjson.safe"], "cjson.safe in package.loaded")
  local cjson = require("cjson")
  t.eq(cjson.encode({ a = 1 }), '{"a":1}')
  t.eq(cjson.decode('[1,"two",true]')[2], "two")
  t.ok(not pcall(cjson.decode, "{"), "cjson raises on bad text")
  local value, err = require("cjson.safe").decode("{")
  t.eq(value, nil)
  t.ok(err, "cjson.safe returns the error")
end

function S.lpeg_matches()
  local lpeg = require("lpeg")
  local number = lpeg.C(lpeg.R("09") ^ 1) / tonumber
  local list = lpeg.Ct(number * ("," * number) ^ 0)
  local r = list:match("1,22,333")
  t.eq(#r, 3)
  t.eq(r[3], 333)
end

function S.bit_is_built_in()
  t.eq(bit.band(0xff, 0x0f), 15)
  t.eq(require("bit").bxor(5, 3), 6)
  t.eq(bit.lshift(1, 4), 16)
end

function S.socket_core_talks_on_loopback()
  local socket = require("socket.core")
  local server = assert(socket.tcp())
  assert(server:bind("127.0.0.1", 0))
  assert(server:listen(1))
  local _, port = server:getsockname()
  server:settimeout(2)
  local client = assert(socket.tcp())
  client:settimeout(2)
  assert(client:connect("127.0.0.1", port))
  local peer = assert(server:accept())
  peer:settimeout(2)
  assert(client:send("ping\n"))
  t.eq(peer:receive("*l"), "ping")
  peer:close()
  client:close()
  server:close()
end

local function descriptor() return t.read(PB_DESCRIPTOR) end

function S.pb_round_trip()
  local pb = require("pb")
  t.eq(pb.load(descriptor()), true)
  t.eq(pb.load(descriptor()), true, "loading the same files again")
  local person = {
    id = 7, name = "Zoë", tags = { "a", "b" }, kind = "KIND_GATE",
    child = { id = 8, name = "kid" }, scores = { x = 1.5, y = -2 },
    big = 2 ^ 40, flag = true, data = "\0\1\255", friends = { { id = 1 }, { id = 2, kind = 2 } },
    level = 4000000000,
  }
  local bytes = pb.encode("brimble.test.Person", person)
  t.eq(type(bytes), "string")
  local back = pb.decode("brimble.test.Person", bytes)
  t.eq(back.id, 7)
  t.eq(back.name, "Zoë")
  t.eq(#back.tags, 2)
  t.eq(back.tags[2], "b")
  t.eq(back.kind, "KIND_GATE", "enums decode to their names")
  t.eq(back.child.name, "kid")
  t.eq(back.scores.x, 1.5)
  t.eq(back.scores.y, -2)
  t.eq(back.big, 2 ^ 40)
  t.eq(back.flag, true)
  t.eq(back.data, "\0\1\255")
  t.eq(back.friends[2].kind, "KIND_GAME", "an enum given as a number")
  t.eq(back.level, 4000000000)
  t.eq(pb.encode("brimble.test.Person", {}), "", "an empty message")
  local empty = pb.decode(".brimble.test.Person", "")
  t.eq(empty.id, 0, "a proto3 message reads unset scalars as zero")
  t.eq(empty.child, nil, "and unset messages as absent")
end

function S.pb_errors_name_the_type_and_field()
  local pb = require("pb")
  pb.load(descriptor())
  local loop = { id = 1 }
  loop.child = loop
  local cases = {
    { function() pb.encode("brimble.test.Nobody", {}) end, "type 'brimble.test.Nobody' does not exists" },
    { function() pb.decode("Nobody", "") end, "type 'Nobody' does not exists" },
    { function() pb.encode("brimble.test.Person", { id = "seven" }) end, "number/'#number' expected for field 'id', got string" },
    { function() pb.encode("brimble.test.Person", { kind = "KIND_NONE" }) end, "can not encode unknown enum 'KIND_NONE' at field 'kind'" },
    { function() pb.encode("brimble.test.Person", { tags = "a" }) end, "table expected at field 'tags', got string" },
    { function() pb.encode("brimble.test.Person", loop) end, "nested too deep" },
    { function() pb.encode("brimble.test.Person", 5) end, "table expected, got number" },
    { function() pb.decode("brimble.test.Person", "\18\255") end, "invalid bytes length: 0 (at offset 2)" },
  }
  for _, case in ipairs(cases) do t.raises(case[2], case[1]) end
  t.eq(pb.load("not a descriptor set"), false, "bytes that are not a descriptor set")
  t.eq(pb.encode("brimble.test.Person", { nick = "x", [1] = 2 }), "", "keys that name no field are left out")
  pb.clear()
  t.raises("type 'brimble.test.Person' does not exists", function() pb.encode("brimble.test.Person", {}) end)
end

return S
