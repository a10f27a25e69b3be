-- The loader behind require, dofile and loadfile.
local t = require("testing")
local S = {}

function S.require_finds_modules_by_their_path()
  local m = require("pkg.helper")
  t.eq(m.name, "helper")
  t.eq(package.loaded["pkg.helper"], m)
  t.eq(require("pkg.helper"), m, "loaded once")
  t.eq(require("pkg/helper").name, "helper", "a path with '/' works too")
end

function S.dofile_and_loadfile_go_through_the_loader()
  t.eq(dofile("pkg/answer.lua"), 42, "trailing .lua removed")
  t.eq(dofile("pkg/answer"), 42)
  local chunk = loadfile("pkg/answer")
  t.eq(chunk(), 42)
  local none, err = loadfile("pkg/missing")
  t.eq(none, nil)
  t.ok(err:find("cannot find script 'pkg/missing' (tried ", 1, true), err)
  t.raises("dofile: cannot find script 'pkg/missing'", function() dofile("pkg/missing") end)
  t.raises("bad argument #1 to 'dofile' (string expected, got no value)", function() dofile() end)
end

function S.errors_name_the_script_by_module_path()
  local h = require("pkg.helper")
  local ok, trace = xpcall(h.fail, debug.traceback)
  t.eq(ok, false)
  t.ok(trace:find("pkg/helper.lua:%d+: helper failed"), trace)
  t.ok(trace:find("pkg/helper.lua:%d+: in function"), trace)
  t.raises("pkg/broken.lua:2:", function() require("pkg.broken") end)
end

function S.the_systems_lua_folders_are_unreachable()
  t.eq(package.path, "")
  t.eq(package.cpath, "")
  local err = t.raises("module 'socket' not found", function() require("socket") end)
  t.ok(not err:find("/usr/", 1, true), "no system folder was searched: " .. err)
end

function S.files_not_enciphered_under_the_key_do_not_load()
  local cases = {
    { "pkg.plain", "pkg/plain.lua': not an enciphered script" },
    { "pkg.foreign", "pkg/foreign.lua': wrong key for enciphered script" },
    { "pkg.bytecode", "pkg/bytecode.lua': precompiled chunks are not accepted" },
  }
  for _, case in ipairs(cases) do
    local err = t.raises(case[2], function() require(case[1]) end)
    t.ok(err:find("cannot load script '" .. case[1]:gsub("%.", "/") .. "'", 1, true), err)
  end
end

return S
