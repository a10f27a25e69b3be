-- Function references kept by the host: calls, comparison and release.
local t = require("testing")
local S = {}

function S.a_stored_function_is_called_with_arguments()
  local seen
  Test.Store(function(x) seen = x; return x + 1 end)
  t.eq(Test.CallStored(41), 42)
  t.eq(seen, 41)
  t.eq(type(Test.Stored()), "function", "a reference goes back to Lua as the function")
end

function S.references_compare_by_function()
  local f = function() end
  local g = function() end
  t.ok(Test.Same(f, f), "the same function passed twice")
  t.ok(not Test.Same(f, g), "two functions")
  t.ok(Test.Same(nil, nil), "two empty references")
  t.ok(not Test.Same(f, nil))
end

function S.a_released_reference_is_a_clear_error()
  Test.Store(function(x) return x end)
  Test.ReleaseStored()
  t.raises("Test.CallStored: call through a function reference that has been released", function() Test.CallStored(1) end)
  t.eq(Test.Stored(), nil, "a released reference goes back as nil")
  Test.ReleaseStored()  -- releasing twice does nothing
end

function S.an_empty_reference_is_a_clear_error()
  Test.Store(nil)
  t.raises("call through an empty function reference", function() Test.CallStored(1) end)
end

function S.functions_must_be_functions()
  t.raises("bad argument #1 to 'Test.Store' (function expected, got number)", function() Test.Store(5) end)
end

function S.host_calls_back_into_lua_from_inside_a_coroutine()
  local co = coroutine.wrap(function()
    coroutine.yield(Test.Call(function(x) return x + 1 end, 1))
    return Test.Call(function(x) return x * 3 end, 2)
  end)
  t.eq(co(), 2)
  t.eq(co(), 6)
  local err = t.raises("attempt to yield across C-call boundary", coroutine.wrap(function()
    Test.Call(function() coroutine.yield() end, 1)
  end))
  t.ok(err:find("Test.Call: ", 1, true), err)
end

return S
