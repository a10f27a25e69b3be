-- pb driven by a .proto compiler written in Lua (proto_compiler.lua): its sets must equal
-- protoc's byte for byte, load and serve encode/decode, and bad .proto text must be refused
-- with a message naming the file, line and fault.
local t = require("testing")
local pb = require("pb")
local compiler = require("proto_compiler")
local S = {}

local PROTO_DIR = BRIMBLE_SOURCE_DIR .. "/tests/platform/script/proto"
local SET = ".google.protobuf.FileDescriptorSet"

local read = t.read

-- A fresh pb state with the descriptor types loaded, and a compiler that knows no files yet.
local function fresh()
  pb.state(nil)
  compiler.files = {}
  compiler.reload()
end

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

-- The first path where two decoded tables differ, or nil.
local function diff(a, b, path)
  if type(a) ~= "table" or type(b) ~= "table" or a == b then
    if a ~= b then return string.format("%s: %s vs %s", path, show(a), show(b)) end
    return nil
  end
  for k, v in pairs(a) do
    if v ~= a then -- a default table holds itself as __index
      local d = diff(v, rawget(b, k), path .. "." .. tostring(k))
      if d then return d end
    end
  end
  for k, v in pairs(b) do
    if rawget(a, k) == nil then return string.format("%s.%s: nil vs %s", path, tostring(k), show(v)) end
  end
  return nil
end

function S.sets_equal_protocs_byte_for_byte()
  -- name, files it imports (loaded from protoc's sets first)
  local cases = {
    { "pb_game2" }, { "pb_game3" }, { "pbc_book" },
    { "pb_depend", { "pb_game2" } },
    { "pb_compiler", { "pb_game2" } },
    -- the descriptor types themselves, from the library's own .proto
    { "descriptor", nil, PROTOBUF_INCLUDE .. "/google/protobuf/descriptor.proto", "google/protobuf/descriptor.proto" },
  }
  for _, c in ipairs(cases) do
    fresh()
    for _, dep in ipairs(c[2] or {}) do compiler.loadset(read(PB_FIXTURES .. "/" .. dep .. ".pb")) end
    pb.option("encode_order")
    local expected = read(PB_FIXTURES .. "/" .. c[1] .. ".pb")
    local path, name = c[3] or (PROTO_DIR .. "/" .. c[1] .. ".proto"), c[4] or (c[1] .. ".proto")
    local ok, got = pcall(compiler.compile, read(path), name)
    if not ok then error(c[1] .. ": " .. tostring(got)) end
    if got ~= expected then
      local d = diff(pb.decode(SET, got), pb.decode(SET, expected), "set")
      error(c[1] .. ": bytes differ from protoc's (ours vs protoc's) at " .. tostring(d))
    end
  end
end

-- The game's own pb options must not change what the compiler produces or reads back.
function S.compiling_ignores_the_games_options()
  local expected = read(PB_FIXTURES .. "/pb_compiler.pb")
  local settings = {
    { "use_default_values", "decode_default_array", "decode_default_message" },
    { "use_default_metatable", "enum_as_value", "int64_as_string" },
    { "no_default_values", "encode_default_values", "int64_as_hexstring" },
    { "enable_hooks", "enable_enchooks" },
  }
  for _, options in ipairs(settings) do
    fresh()
    pb.option("encode_order")
    for _, o in ipairs(options) do pb.option(o) end
    compiler.loadset(read(PB_FIXTURES .. "/pb_game2.pb"))
    t.eq(compiler.files["pb_game2.proto"].package, ".game", table.concat(options, ","))
    local got = compiler.compile(read(PROTO_DIR .. "/pb_compiler.proto"), "pb_compiler.proto")
    t.eq(pb.tohex(got), pb.tohex(expected), table.concat(options, ","))
  end
  pb.state(nil)
end

-- What a compiler hands pb.encode beyond plain members: booleans given as any true value,
-- integral doubles, and option tables carrying keys of options pb does not know.
function S.descriptor_encoding_takes_what_a_compiler_gives()
  fresh()
  local set = { file = { {
    name = "loose.proto",
    message_type = { {
      name = "M",
      field = { { name = "a", number = 2 ^ 29 - 1, label = 1, type = 5, default_value = "nil",
                  options = { ["my.opt"] = 1, aggregate = { x = { 1, 2 } }, deprecated = true } } },
      extension_range = { { start = 100, ["end"] = 2 ^ 29 } },
    } },
    service = { { name = "S", method = { { name = "Go", input_type = ".M", output_type = ".M",
                                          client_streaming = "stream", server_streaming = nil } } } },
    options = { optimize_for = "CODE_SIZE", ["(custom)"] = "x" },
  } } }
  local bytes = pb.encode(SET, set)
  local back = pb.decode(SET, bytes).file[1]
  t.eq(back.service[1].method[1].client_streaming, true)
  t.eq(back.service[1].method[1].server_streaming, nil)
  t.eq(back.options.optimize_for, "CODE_SIZE")
  t.eq(back.message_type[1].field[1].options.deprecated, true)
  t.eq(back.message_type[1].field[1].options["my.opt"], nil)
  t.eq(back.message_type[1].extension_range[1]["end"], 2 ^ 29)
  assert(pb.load(bytes))
  t.eq(select(4, pb.field("M", "a")), "nil", "the default text is taken as it is")
  t.raises("string expected for field 'java_package', got boolean", pb.encode, SET,
           { file = { { name = "x", options = { java_package = true } } } })
  local count = 0
  for name in pb.types() do
    if name:find("^%.google%.protobuf%.") then count = count + 1 end
  end
  t.ok(count >= 30, "the descriptor types are listed by pb.types (" .. count .. ")")
end

-- The same schema through both compilers must encode every message identically, and decode
-- to the same tables.
function S.compiled_schema_serves_like_protocs()
  local messages = {
    { "game.Player", { name = "ann", level = -3, gold = 12312341234, phones = { { number = "1", kind = "WORK" }, {} },
                       deltas = { -1, 0, 5 }, ids = { 1, 2 }, scores = { a = 1 }, by_slot = { [4] = { number = "x" } },
                       coins = 0, color = "NEGATIVE", blob = "\0\1", f32 = 7, sf64 = -8, speed = 0.5, drift = -9,
                       nickname = "nick", rank = 3 } },
    { "game.Defaults", { inner = {}, array = { 3, 4 } } },
    { "game3.Match", { id = 1, ints = { 1, 2, 3 }, plain = { 4 }, items = { { id = 2, name = "i" } }, mode = "MODE_PVP",
                       maybe = 0, bar = "", best = {}, by_name = { k = { id = 5 } }, title = "t", ok = true, ratio = 0.25 } },
    { "game.net.Request", { header = { seq = 1, token = "t", level = "LOW" }, raw = "\255", colors = { "BLUE", "RED" },
                            headers = { [7] = { seq = 2 } }, seat = 3, priority = 9, status = "FAILED",
                            extra_phones = { { number = "9" } }, phone = { kind = "HOME" } } },
  }
  local function run(load)
    pb.state(nil)
    compiler.files = {}
    pb.option("encode_order")
    load()
    local out = {}
    for i, m in ipairs(messages) do
      local bytes = pb.encode(m[1], m[2])
      out[i] = { bytes = bytes, decoded = pb.decode(m[1], bytes), defaults = pb.defaults(m[1]) }
    end
    return out
  end
  local theirs = run(function()
    for _, name in ipairs({ "pb_game2", "pb_game3", "pb_compiler" }) do
      assert(pb.load(read(PB_FIXTURES .. "/" .. name .. ".pb")), name)
    end
  end)
  local ours = run(function()
    for _, name in ipairs({ "pb_game2", "pb_game3", "pb_compiler" }) do
      compiler.load(read(PROTO_DIR .. "/" .. name .. ".proto"), name .. ".proto")
    end
  end)
  for i, m in ipairs(messages) do
    t.eq(pb.tohex(ours[i].bytes), pb.tohex(theirs[i].bytes), m[1] .. " bytes")
    t.eq(diff(ours[i].decoded, theirs[i].decoded, m[1]), nil, "decoded")
    t.eq(diff(ours[i].defaults, theirs[i].defaults, m[1]), nil, "defaults")
  end
  t.eq(ours[3].decoded._maybe, "maybe", "a proto3 optional field is a one-member oneof")
  t.eq(ours[3].decoded.body, "bar", "oneof marker")
end

function S.text_compiled_in_place_round_trips()
  fresh()
  compiler.load([[
    syntax = "proto3";
    package chat;
    /* a block comment
       over lines */
    enum Channel { CHANNEL_ALL = 0; CHANNEL_TEAM = 1; }
    message Line {
      message Author { string name = 1; uint32 id = 2; }
      Author author = 1;
      string text = 2;
      Channel channel = 3;
      repeated sint64 stamps = 4;
      map<string, Author> mentions = 5;
      oneof extra { bytes image = 6; double score = 7; }
      optional bool pinned = 8;
    }
    service Chat { rpc Send (Line) returns (Line.Author); }
  ]], "chat.proto")
  compiler.load([[
    syntax = "proto2";
    import "chat.proto";
    message Log { repeated chat.Line lines = 1; optional .chat.Channel last = 2 [default = CHANNEL_TEAM]; }
  ]], "log.proto")

  local name, base, kind = pb.type("chat.Line.MentionsEntry")
  t.eq(name .. " " .. base .. " " .. kind, ".chat.Line.MentionsEntry MentionsEntry map")
  t.eq(select(3, pb.type("chat.Channel")), "enum")
  t.eq(pb.type("chat.Chat"), nil, "a service is not a type")
  local fname, number, tname, default, label = pb.field("Log", "last")
  t.eq(table.concat({ fname, number, tname, default, label }, " "), "last 2 .chat.Channel CHANNEL_TEAM optional")
  t.eq(select(5, pb.field("chat.Line", "stamps")), "packed", "proto3 repeated scalars are packed")
  t.eq(select(6, pb.field("chat.Line", "pinned")), "_pinned")

  local line = { author = { name = "zoe", id = 4 }, text = "hi", channel = "CHANNEL_TEAM", stamps = { -1, 2 },
                 mentions = { bob = { name = "bob" } }, score = 1.5, pinned = false }
  local bytes = pb.encode("Log", { lines = { line, {} } })
  local back = pb.decode("Log", bytes)
  t.eq(back.last, nil, "proto2 decodes only what is on the wire")
  t.eq(back.lines[1].author.name, "zoe")
  t.eq(back.lines[1].stamps[1], -1)
  t.eq(back.lines[1].mentions.bob.id, 0)
  t.eq(back.lines[1].extra, "score")
  t.eq(back.lines[1].pinned, false, "a proto3 optional false is written")
  t.eq(back.lines[2].text, "", "proto3 zero defaults")
  t.eq(pb.defaults("Log").last, "CHANNEL_TEAM")
  -- pinned = false is on the wire (tag 40 00); score as a double (tag 39)
  t.ok(pb.tohex(pb.encode("chat.Line", { pinned = false })) == "40 00", "optional zero written")
end

-- Defaults at the edges of their types, as the compiler writes them and pb reads them back.
function S.defaults_keep_the_full_range_of_their_type()
  fresh()
  compiler.load([[
    message D {
      optional uint64 u64max = 1 [default = 18446744073709551615];
      optional uint64 u64top = 2 [default = 0x8000000000000000];
      optional fixed64 f64 = 3 [default = 12345678901234567890];
      optional int64 i64min = 4 [default = -9223372036854775808];
      optional int64 i64max = 5 [default = 9223372036854775807];
      optional uint32 u32max = 6 [default = 4294967295];
      optional sint32 i32min = 7 [default = -0x80000000];
      optional double dinf = 8 [default = -inf];
      optional float fbig = 9 [default = 1e40];
      optional float ftenth = 10 [default = 0.1];
      optional bytes raw = 11 [default = "\001\xff\t\\q\"'"];
      optional string text = 12 [default = "a\\b\001"];
    }
  ]], "d.proto")
  -- field, default text in the set, value under int64_as_string
  local cases = {
    { "u64max", "18446744073709551615", "#18446744073709551615" },
    { "u64top", "9223372036854775808", "#9223372036854775808" },
    { "f64", "12345678901234567890", "#12345678901234567890" },
    { "i64min", "-9223372036854775808", "#-9223372036854775808" },
    { "i64max", "9223372036854775807", "#9223372036854775807" },
    { "u32max", "4294967295", 4294967295 },
    { "i32min", "-2147483648", -2147483648 },
    { "dinf", "-inf", -math.huge },
    { "fbig", "inf", math.huge },
    { "ftenth", "0.1", 0.1 },
    -- bytes defaults are C-escaped in the set, strings are not; both read back as their bytes
    { "raw", "\\001\\377\\t\\\\q\\\"\\'", "\1\255\t\\q\"'" },
    { "text", "a\\b\1", "a\\b\1" },
  }
  pb.option("int64_as_string")
  local d = pb.defaults("D")
  for _, c in ipairs(cases) do
    t.eq(select(4, pb.field("D", c[1])), c[2], c[1] .. " text")
    t.eq(d[c[1]], c[3], c[1] .. " default")
  end
  pb.option("int64_as_number")
  pb.defaults("D", nil)
  t.eq(pb.defaults("D").u64max, -1, "all ones shows as -1 in number mode, as decoding does")
  t.eq(pb.decode("D", "\8\255\255\255\255\255\255\255\255\255\1").u64max, -1)
end

-- A custom option is an extension of an options message; the compiled set carries it under
-- the extension's short name, and decoding that set shows it.
function S.custom_options_are_encoded_through_their_extension()
  fresh()
  local bytes, fdp = compiler.compile([[
    syntax = "proto2";
    import "google/protobuf/descriptor.proto";
    package opts;
    extend google.protobuf.EnumValueOptions { optional string label = 51000; }
    extend google.protobuf.FieldOptions { optional int32 weight = 51001; }
  ]], "opts.proto")
  assert(pb.load(bytes))
  local set = compiler.compile([[
    syntax = "proto2";
    import "opts.proto";
    enum Kind { FIRST = 1 [(opts.label) = "first"]; SECOND = 2 [(opts.label) = "second", deprecated = true]; }
    message Item { repeated int32 x = 1 [(opts.weight) = -5, packed = false]; }
  ]], "item.proto")
  local file = pb.decode(SET, set).file[1]
  t.eq(file.enum_type[1].value[1].options.label, "first")
  t.eq(file.enum_type[1].value[2].options.label, "second")
  t.eq(file.enum_type[1].value[2].options.deprecated, true)
  t.eq(file.message_type[1].field[1].options.weight, -5)
  t.eq(file.message_type[1].field[1].options.packed, false)
  t.eq(fdp.extension[1].extendee, ".google.protobuf.EnumValueOptions")
  t.raises("item.proto:3: field 'x' cannot be packed", compiler.compile, [[
    syntax = "proto2";
    import "opts.proto";
    message Item { optional int32 x = 1 [(opts.weight) = -5, packed = false]; }
  ]], "item.proto")
end

-- A game may compile once and ship the set: dumped to a file, it loads without the compiler.
function S.a_dumped_set_loads_later()
  fresh()
  local bytes = compiler.compile('syntax = "proto3"; package save; message Slot { int32 id = 1; repeated string items = 2; }',
                                 "save.proto")
  local path = os.tmpname()
  assert(require("pb.io").dump(path, bytes))
  pb.state(nil)
  t.eq(pb.type(SET), nil, "a fresh state has no descriptor types")
  local ok, err = pb.loadfile(path)
  os.remove(path)
  t.eq(ok, true, tostring(err))
  t.eq(pb.decode("save.Slot", pb.encode("save.Slot", { id = 2, items = { "a", "b" } })).items[2], "b")
end

function S.descriptor_types_come_back_after_the_state_is_cleared()
  fresh()
  compiler.load('syntax = "proto3"; message A { int32 x = 1; }', "a.proto")
  pb.clear()
  t.eq(pb.type(SET), nil)
  compiler.load('syntax = "proto3"; message B { int32 y = 1; }', "b.proto")
  t.eq(pb.tohex(pb.encode("B", { y = 300 })), "08 AC 02")
  pb.state(nil)
  compiler.load('syntax = "proto3"; message C { string z = 1; }', "c.proto")
  t.eq(pb.decode("C", "\10\2hi").z, "hi")
end

function S.bad_proto_text_is_refused_with_its_place()
  fresh()
  compiler.load('syntax = "proto3"; package base; message Known { int32 a = 1; }', "base.proto")
  local cases = {
    { 'syntax = "proto4";', 'x.proto:1: unknown syntax "proto4"' },
    { 'message A {\n  int32 a = 1;\n}', "x.proto:2: field 'a' needs a label: optional, required or repeated" },
    { 'syntax = "proto3"; message A { required int32 a = 1; }', "required fields are not allowed in proto3" },
    { 'message A { optional Missing m = 1; }', "x.proto:1: unknown type 'Missing'" },
    { 'message A { optional base.Known k = 1; }', "unknown type 'base.Known'" }, -- not imported
    { 'import "nowhere.proto";', 'x.proto:1: import "nowhere.proto" is not loaded' },
    { 'message A { optional int32 a = 1; optional int32 b = 1; }', "field 'b' reuses number 1 of 'a'" },
    { 'message A { optional int32 a = 1; optional string a = 2; }', "field 'a' is defined twice" },
    { 'message A { optional int32 a = 0; }', "field number 0 of 'a' is out of range 1 to 536870911" },
    { 'message A { optional int32 a = 536870912; }', "out of range" },
    { 'message A { optional int32 a = 19001; }', "reserved for the protocol" },
    { 'message A { reserved 2 to 4; optional int32 a = 3; }', "field 'a' uses reserved number 3" },
    { 'message A { reserved "a"; optional int32 a = 3; }', "field name 'a' is reserved" },
    { 'message A { extensions 10 to 20; optional int32 a = 15; }', "uses number 15 of an extension range" },
    { 'message A { reserved 5 to 4; }', "range 5 to 4 is empty" },
    { 'message A {}\nmessage A {}', "x.proto:2: 'A' is already defined" },
    { 'syntax = "proto3"; enum E { ONE = 1; }', "the first value of enum 'E' must be zero in proto3" },
    { 'enum E { A = 1; B = 1; }', "enum value 'B' reuses number 1 of 'A' (set allow_alias)" },
    { 'enum E { }', "enum 'E' has no values" },
    { 'message A { optional int32 a = 1 [default = "x"]; }', "invalid default \"x\" for field 'a'" },
    { 'message A { optional int32 a = 1 [default = 3000000000]; }', "default 3000000000 for field 'a' is out of range" },
    { 'message A { optional uint32 a = 1 [default = -1]; }', "default -1 for field 'a' is out of range" },
    { 'message A { optional bool a = 1 [default = yes]; }', "invalid default yes" },
    { 'enum E { X = 0; } message A { optional E e = 1 [default = Y]; }', "invalid default Y for field 'e'" },
    { 'syntax = "proto3"; message A { int32 a = 1 [default = 2]; }', "explicit default values are not allowed in proto3" },
    { 'message A { repeated int32 a = 1 [default = 2]; }', "repeated field 'a' cannot have a default" },
    { 'message A { optional string a = 1 [packed = true]; }', "field 'a' cannot be packed" },
    { 'message A { map<float, int32> m = 1; }', "invalid map key type 'float'" },
    { 'message A { repeated map<string, int32> m = 1; }', "map fields cannot have a label" },
    { 'message A { optional group G = 1 { } }', "groups are not supported" },
    { 'message A { oneof o { optional int32 a = 1; } }', "fields in a oneof cannot have a label" },
    { 'message A { optional int32 a = 1 [(nope) = 1]; }', "unknown option '(nope)' for FieldOptions" },
    { 'message A { optional int32 a = 1 [(x) = { a: 1 }]; }', "aggregate option values are not supported" },
    { 'message A { optional int32 a = 1 }', "x.proto:1: ';' expected, got '}'" },
    { 'message A { optional int32 a = 1;', "'}' expected, got end of file" },
    { 'message A { optional string s = 1 [default = "abc]; }', "unterminated string" },
    { 'message A {} /* open', "unterminated comment" },
    { 'message A { optional int32 a = 12ab; }', "invalid number '12ab'" },
    { 'message A { optional int32 a = 09; }', "invalid octal number '09'" },
    { 'message A { optional string s = 1 [default = "\\q"]; }', "invalid escape '\\q'" },
    { 'extend base.Known { optional int32 e = 5; }', "unknown type 'base.Known'" },
    { 'import "base.proto"; enum E { X = 0; } extend base.E { optional int32 e = 5; }', "unknown type 'base.E'" },
    { 'import "base.proto"; service S { rpc M (base.Known) returns (Nope); }', "unknown type 'Nope'" },
    { 'enum E { X = 0; } service S { rpc M (E) returns (E); }', "'E' is not a message" },
    { 'package a; package b;', "package given twice" },
    { 'message A {} package late;', "package must come before the definitions" },
    { 'garbage', "'message', 'enum', 'service', 'extend', 'import', 'package' or 'option' expected, got 'garbage'" },
  }
  for _, c in ipairs(cases) do
    local ok, err = pcall(compiler.compile, c[1], "x.proto")
    if ok then error("no error for: " .. c[1]) end
    if not tostring(err):find(c[2], 1, true) then
      error(string.format("for %s\nexpected an error containing %q, got: %s", c[1], c[2], tostring(err)))
    end
  end
  -- a refused file is not recorded, so it cannot be imported, and nothing reached pb
  t.eq(compiler.files["x.proto"], nil)
  t.eq(pb.type("A"), nil)
end

return S
