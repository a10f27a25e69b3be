-- The binding vocabulary seen from the scripts: settings, enumerations, objects, overloads,
-- conversions and the errors that name what was wrong.
local t = require("testing")
local S = {}

function S.settings_are_the_cpp_variables()
  t.eq(Settings.MinorVersion, 2, "initial value from C++")
  Settings.MinorVersion = 3
  t.eq(Test.ReadMinorVersion(), 3, "C++ reads what Lua wrote")
  Test.WriteMinorVersion(7)
  t.eq(Settings.MinorVersion, 7, "Lua reads what C++ wrote")
  Settings.GateHost = "gate.example"
  t.eq(Test.ReadGateHost(), "gate.example")
  Settings.UpdateMode = false
  t.eq(Settings.UpdateMode, false)
  Settings.TimeScale = 0.5
  t.eq(Settings.TimeScale, 0.5)
  t.eq(Settings.BigVersion, 10007, "computed property")
  Settings.Timeout = 30
  t.eq(Settings.Timeout, 30, "property with a setter")
end

function S.settings_reject_bad_writes()
  local minor, timeout = Settings.MinorVersion, Settings.Timeout
  local cases = {
    { function() Settings.Channel = "x" end, "Settings.Channel is read-only" },
    { function() Settings.BigVersion = 1 end, "Settings.BigVersion is read-only" },
    { function() return Settings.MinorVerison end, "Settings has no member 'MinorVerison'" },
    { function() Settings.MinorVerison = 1 end, "Settings has no member 'MinorVerison'" },
    { function() Settings.MinorVersion = "3" end, "bad value for 'Settings.MinorVersion' (integer expected, got string)" },
    { function() Settings.MinorVersion = 1.5 end, "bad value for 'Settings.MinorVersion' (integer expected, got 1.5)" },
    { function() Settings.GateHost = nil end, "bad value for 'Settings.GateHost' (string expected, got nil)" },
    { function() Settings.Timeout = -1 end, "Settings.Timeout: a time-out cannot be negative" },
    { function() Test.Describe = nil end, "Test.Describe is a function and cannot be replaced" },
  }
  for i, case in ipairs(cases) do
    local err = t.raises(case[2], case[1])
    t.ok(err:find("binding_test.lua:%d+:"), "case " .. i .. " names the script line: " .. err)
  end
  t.eq(Settings.Channel, "official")
  t.eq(Settings.MinorVersion, minor, "failed writes change nothing")
  t.eq(Settings.Timeout, timeout)
end

function S.overloads_are_chosen_by_count_and_type()
  local cases = {
    { { 1 }, "integer" },
    { { 1.5 }, "number" },
    { { "a" }, "string" },
    { { true }, "boolean" },
    { { Test.TheCounter() }, "counter" },
    { { 1, 2 }, "two integers" },
  }
  for _, case in ipairs(cases) do
    t.eq(Test.Describe(unpack(case[1])), case[2], "Describe" .. tostring(case[1][1]))
  end
  t.raises("no overload takes (nil); candidates: (integer), (number), (string), (boolean), (Counter), (integer, integer)",
    function() Test.Describe(nil) end)
  t.raises("no overload takes ()", function() Test.Describe() end)
  t.raises("no overload takes (integer, string)", function() Test.Describe(1, "x") end)

  local c = Test.MakeCounter("c")
  c:Add(1)
  c:Add(2, 3)
  c:Add("10")
  t.eq(c:Get(), 16, "method overloads")
  t.raises("Counter:Add: no overload takes (boolean)", function() c:Add(true) end)
end

function S.optional_parameters_may_be_left_out()
  t.eq(Test.Join("a"), "a,")
  t.eq(Test.Join("a", "-"), "a-")
  t.eq(Test.Join("a", nil, "b"), "a,b")
  t.raises("bad argument #2 to 'Test.Join' (string expected, got number)", function() Test.Join("a", 1) end)
end

function S.enumerations_are_read_only_integers()
  t.eq(ServerKind.Unknown, -1)
  t.eq(ServerKind.Gate, 0)
  t.eq(ServerKind.Resource, 2)
  t.eq(Test.KindName(ServerKind.Resource), "Resource", "enum argument")
  t.eq(Test.DefaultKind(), ServerKind.Game, "enum result")
  t.raises("ServerKind is read-only: cannot set 'Gate'", function() ServerKind.Gate = 5 end)
  t.raises("ServerKind is read-only: cannot set 'Other'", function() ServerKind.Other = 5 end)
  t.raises("ServerKind has no value 'Gat'", function() return ServerKind.Gat end)
  t.eq(ServerKind.Gate, 0)
end

function S.objects_have_methods_fields_and_properties()
  local c = Test.MakeCounter("a")
  t.eq(c.Name, "a")
  c:Add(4)
  t.eq(c.Value, 4)
  c.Value = 1
  t.eq(c:Get(), 1, "field written from Lua")
  c.Label = "tag"
  t.eq(c.Label, "tag", "property with getter and setter")
  c:Reset()
  t.eq(c.Value, 0, "method given as a function taking the object")
  t.ok(tostring(c):find("^Counter: "), tostring(c))
end

function S.object_misuse_is_named()
  local c = Test.MakeCounter("a")
  local cases = {
    { function() c.Add(2) end, "bad self for 'Counter:Add' (Counter expected, got number; call methods with ':')" },
    { function() c.Get() end, "bad self for 'Counter:Get' (Counter expected, got no value; call methods with ':')" },
    { function() c:Ad(1) end, "Counter has no member 'Ad'" },
    { function() c.Add = 1 end, "Counter:Add is a method and cannot be replaced" },
    { function() c.Value = "x" end, "bad value for 'Counter.Value' (integer expected, got string)" },
    { function() c.Nope = 1 end, "Counter has no member 'Nope'" },
    { function() Test.ShapeKind(c) end, "bad argument #1 to 'Test.ShapeKind' (Shape expected, got Counter)" },
    { function() Test.ShapeKind(nil) end, "bad argument #1 to 'Test.ShapeKind' (Shape expected, got nil)" },
    { function() Test.ShapeKind({}) end, "bad argument #1 to 'Test.ShapeKind' (Shape expected, got table)" },
    { function() return c.Nope end, "Counter has no member 'Nope'" },
  }
  for _, case in ipairs(cases) do
    local err = t.raises(case[2], case[1])
    t.ok(err:find("^binding_test.lua:%d+: "), "the message points at the script: " .. err)
  end
end

function S.the_same_object_is_the_same_value()
  t.ok(rawequal(Test.TheCounter(), Test.TheCounter()), "one handle per object")
  local seen = {}
  seen[Test.TheCounter()] = true
  t.ok(seen[Test.TheCounter()], "usable as a table key")
  t.ok(Test.MakeCounter("x") ~= Test.MakeCounter("x"), "different objects differ")
end

function S.destroyed_objects_are_clear_errors()
  local p = Test.NewProbe("p")
  t.eq(p:Hello(), "hello p")
  t.eq(Test.ProbeName(p), "p")
  Test.DestroyProbe(p)
  t.raises("bad self for 'Probe:Hello' (Probe object has been destroyed)", function() p:Hello() end)
  t.raises("Probe object has been destroyed", function() return p.Name end)
  t.raises("bad argument #1 to 'Test.DestroyProbe' (Probe object has been destroyed)", function() Test.DestroyProbe(p) end)
  t.eq(Test.ProbeName(p), "null", "a pointer parameter receives null")
  t.ok(IsNull(p), "IsNull of a destroyed object")
  t.eq(tostring(p), "Probe (destroyed)")

  local c = Test.NewTemporary()
  c:Add(1)
  Test.DropTemporary()
  t.raises("Counter object has been destroyed", function() c:Add(1) end)
  t.eq(Test.CounterName(c), "null")
  t.ok(not IsNull(Test.TheCounter()))
  t.ok(IsNull(nil))
end

function S.derived_objects_have_base_members_and_pass_as_base()
  local sq = Test.NewSquare()
  sq.Size = 3
  t.eq(sq:Area(), 9)
  t.eq(sq:Kind(), "square", "virtual call through the base method")
  t.eq(Test.ShapeKind(sq), "square", "passed where the base is expected")
end

function S.value_objects_belong_to_lua()
  local v = Vec2.New(3, 4)
  t.eq(v:Length(), 5)
  local w = v:Plus(Vec2.New(1, 1))
  t.eq(w.X, 4)
  w.Y = 0
  t.eq(w:Length(), 4)
  t.eq(v.X, 3, "results are copies")
  t.raises("bad argument #2 to 'Vec2.New' (number expected, got string)", function() Vec2.New(1, "2") end)
end

function S.conversions_of_containers_and_results()
  t.eq(Test.Sum({ 1, 2, 3 }), 6)
  t.eq(Test.Sum({}), 0)
  t.raises("bad argument #1 to 'Test.Sum' (element 2: integer expected, got string)", function() Test.Sum({ 1, "x" }) end)
  local r = Test.Range(3)
  t.eq(#r, 3)
  t.eq(r[3], 3)
  local a, b = Test.Pair()
  t.eq(a, 1)
  t.eq(b, "one")
  t.eq(Test.Bytes(), "\0\1\2\255")
  t.eq(Test.Maybe(true), 42)
  t.eq(Test.Maybe(false), nil)
  t.eq(Test.Small(-128), -128)
  t.raises("bad argument #1 to 'Test.Small' (integer in -128..127 expected, got 300)", function() Test.Small(300) end)
  t.raises("bad argument #1 to 'Test.Small' (integer expected, got 0.5)", function() Test.Small(0.5) end)
  t.raises("bad argument #1 to 'Test.Small' (integer expected, got string)", function() Test.Small("1") end)
  t.raises("bad argument #1 to 'Test.Small' (integer expected, got no value)", function() Test.Small() end)
end

function S.cpp_exceptions_become_lua_errors()
  local err = t.raises("Test.Fail: it broke", function() Test.Fail("it broke") end)
  t.ok(err:find("^binding_test.lua:%d+: Test.Fail: it broke$"), err)
  t.raises("bad argument #1 to 'Test.Fail' (string expected, got number)", function() Test.Fail(1) end)
end

function S.calls_from_cpp_back_into_lua()
  t.eq(Test.Call(function(x) return x * 2 end, 21), 42)
  local err = t.raises("Test.Call: ", function() Test.Call(function() error("inner boom") end, 1) end)
  t.ok(err:find("binding_test.lua:%d+: inner boom"), err)
  t.ok(err:find("stack traceback", 1, true), "the inner traceback travels with the error")
  t.raises("bad result from function reference (integer expected, got string)",
    function() Test.Call(function() return "x" end, 1) end)
end

return S
