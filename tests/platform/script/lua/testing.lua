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

-- The whole contents of a file, or an error naming it.
function M.read(path)
  local f = assert(io.open(path, "rb"))
  local bytes = f:read("*a")
  f:close()
  return bytes
end

-- For a test file run as a script: case(name, fn) adds a case; finish() runs them in the
-- order they were added and raises one error naming every failed case with its message, or
-- returns how many ran.
function M.cases()
  local list = {}
  local function case(name, fn) list[#list + 1] = { name = name, fn = fn } end
  local function finish()
    local failed = {}
    for _, c in ipairs(list) do
      local ok, err = pcall(c.fn)
      if not ok then failed[#failed + 1] = c.name .. ": " .. tostring(err) end
    end
    if #failed > 0 then error(#failed .. " of " .. #list .. " cases failed:\n" .. table.concat(failed, "\n"), 0) end
    return #list
  end
  return case, finish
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
