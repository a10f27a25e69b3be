-- A small assertion library for the Lua-side tests. Each test file returns a table of cases;
-- run() calls them in name order and returns the failures with their tracebacks.
local M = {}

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

function M.eq(actual, expected, what)
  if actual ~= expected then
    error(string.format("%s: expected %s, got %s", what or "value", show(expected), show(actual)), 2)
  end
end

function M.ok(value, what)
  if not value then error((what or "condition") .. " does not hold", 2) end
end

-- Calls fn(...) and expects an error whose text contains `text` (plain, not a pattern).
function M.raises(text, fn, ...)
  local ok, err = pcall(fn, ...)
  if ok then error("expected an error containing '" .. text .. "', got none", 2) end
  err = tostring(err)
  if not err:find(text, 1, true) then
    error("expected an error containing '" .. text .. "', got: " .. err, 2)
  end
  return err
end

function M.run(suite)
  local names = {}
  for name in pairs(suite) do names[#names + 1] = name end
  table.sort(names)
  local failures = {}
  for _, name in ipairs(names) do
    local ok, err = xpcall(suite[name], debug.traceback)
    if not ok then failures[#failures + 1] = name .. ": " .. tostring(err) end
  end
  return failures, #names
end

return M
