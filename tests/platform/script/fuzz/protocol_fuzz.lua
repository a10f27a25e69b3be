-- The protocol modules' entry points that read outside bytes, for the mutation test and the
-- libFuzzer target. Globals GAME2, GAME3, BOOK (descriptor sets) and PROTOBUF_LUA (the tests'
-- Lua half of protobuf.c) are set before this runs. Every call is protected: a raised error
-- is a correct answer to bad bytes; a crash or a sanitizer report is not.
pb = require("pb")
local slice = require("pb.slice")
assert(pb.load(GAME2)); assert(pb.load(GAME3))
pb.option("enable_hooks")
pb.hook("game.Phone", function(t) t.seen = true end)

function FuzzPb(data)
  pcall(pb.decode, "game.Player", data)
  pcall(pb.decode, "game3.Match", data)
  pcall(pb.decode, "game.Node", data)
  pcall(pb.unpack, "game.Player", data)
  pcall(pb.unpack, "game3.Match", data)
  local s = slice.new(data)
  pcall(s.enter, s)
  pcall(s.unpack, s, "vsqdtfFiujIUJxyXYbc", 2)
  pcall(slice.unpack, data, "svv@*v", 1)
  pcall(pb.decode, "game.Player", s)
  -- Loading goes to a state of its own, so the fixtures above stay as they were.
  local st = pb.state(nil)
  pcall(pb.load, data)
  for name in pb.types() do pcall(pb.decode, name, data) end
  pb.state(st)
end

package.preload["protobuf"] = assert(loadstring(PROTOBUF_LUA))
protobuf = require("protobuf")
local c = require("protobuf.c")
protobuf.register(BOOK)
local env = protobuf.env
-- Broken sets are registered in an environment of their own, renewed now and then so that
-- what they add does not pile up.
local other, registered = nil, 0
local function Other()
  if not other or registered >= 500 then
    other, registered = c._env_new(), 0
    otherCollector = c._gc(other)
  end
  registered = registered + 1
  return other
end

function FuzzProtobufC(data)
  local m = protobuf.decode("book.Person", data)
  if m then pcall(protobuf.extract, m) end
  pcall(protobuf.decode, "book.AddressBook", data)
  local r = c._rmessage_new(env, "book.Person", data)
  if r then
    c._rmessage_string(r, "name", 0); c._rmessage_integer(r, "test", 3); c._rmessage_real(r, "floats", 1)
    c._rmessage_message(r, "phone", 2); c._rmessage_size(r, "phone")
    c._rmessage_delete(r)
  end
  pcall(protobuf.unpack, "book.Person name id test phone profile f32 f64", data)
  local target = Other()
  pcall(c._env_register, target, data)
  c._last_error(target)
end

-- Both still work after whatever came before.
function Check()
  assert(pb.decode("game.Player", pb.encode("game.Player", { level = 3 })).level == 3)
  assert(protobuf.decode("book.Person", protobuf.encode("book.Person", { name = "x", id = 2 })).id == 2)
end
