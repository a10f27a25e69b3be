-- The scripts' view of the request manager: requests to a local server and their answers.
-- Start sends them, Done tells when every callback has come, Check looks at what came and
-- fails with the names and messages of the failed cases.
local got = {}
local progress = {}
local calls = {}
local failures = {}

local function count(name) calls[name] = (calls[name] or 0) + 1 end

-- The shared assertions: eq(actual, expected, what) and fails(part, fn, ...), the call
-- failing with a message that contains `part`.
local testing = require("testing")
local eq, fails = testing.eq, testing.raises

local function case(name, fn)
    local ok, err = pcall(fn)
    if not ok then failures[#failures + 1] = name .. ": " .. tostring(err) end
end

function Start(manager, base)
    case("time-outs are the host's settings", function()
        eq(HttpManager.RequestTimeout, 60)
        eq(HttpManager.DownloadTimeout, 180)
        eq(HttpManager.GateTimeout, 10)
        HttpManager.RequestTimeout = 30
        eq(HttpManager.RequestTimeout, 30)
        fails("integer expected", function() HttpManager.RequestTimeout = "soon" end)
        fails("RequestTimeOut", function() return HttpManager.RequestTimeOut end)
    end)
    case("requests start", function()
        manager:SendRequest("login", base .. "/echo?x=1", HttpMethod.Post, { b = "2", a = "one two", n = 5 },
            { ["X-Test"] = "yes" }, function(proto, request)
                count("echo")
                got.echo = { proto = proto, request = request }
            end, 3)
        manager:SendRequest("missing", base .. "/missing", HttpMethod.Get, nil, nil, function(proto, request)
            count("missing")
            got.missing = request
        end)
        manager:SendDownload(base .. "/file", "cdn.test", HttpMethod.Get, "a/b.bin", function(name, request)
            count("download")
            got.download = { name = name, request = request }
        end, function(request, received, total)
            progress[#progress + 1] = { tag = request.Tag, received = received, total = total }
        end)
        manager:SendDownload(base .. "/file", "cdn.test", 0, "plain.bin", function(name, request)
            count("plain")
            got.plain = { name = name, request = request }
        end)
        -- No callback: sent all the same, nothing to call; also with the callback left out.
        manager:SendRequest("ignored", base .. "/echo", 0, nil, nil, nil, 0)
        manager:SendDownload(base .. "/file", "", 0, "unheard.bin")
    end)
    case("bad arguments are errors naming what was wrong", function()
        fails("string keys expected", manager.SendRequest, manager, "p", base, 0, { "positional" }, nil, nil, 0)
        fails('value of "a": string expected, got boolean', manager.SendRequest, manager, "p", base, 0,
            { a = true }, nil, nil, 0)
        fails("bad argument #3", manager.SendRequest, manager, "p", base, "GET", nil, nil, nil, 0)
        fails("bad self", manager.SendRequest, nil, "p", base, 0, nil, nil, nil, 0)
        fails("no overload", manager.SendDownload, manager, base, "h", 0)
    end)
end

function Done()
    return got.echo ~= nil and got.missing ~= nil and got.download ~= nil and got.plain ~= nil
end

function Check()
    case("the request's answer, fields and headers", function()
        eq(got.echo.proto, "login")
        local r = got.echo.request
        eq(r.State, RequestState.Finished, "State")
        eq(r.IsDone, true)
        eq(r.Priority, 3)
        eq(r.Timeout, 30, "Timeout")
        eq(r.MethodType, HttpMethod.Post)
        eq(r.Tag, nil)
        eq(r.Response.StatusCode, 200)
        eq(r.Response.IsSuccess, true)
        -- The server answers with what it received: method, body, X-Test.
        eq(r.Response.DataAsText, "POST|a=one+two&b=2&n=5|yes")
        eq(r.Response:GetHeader("content-type"), "text/plain")
    end)
    case("a 404 is still an answer", function()
        eq(got.missing.State, RequestState.Finished)
        eq(got.missing.Response.StatusCode, 404)
        eq(got.missing.Response.IsSuccess, false)
    end)
    case("download with progress: Host, tag, bytes", function()
        local d = got.download
        eq(d.name, "a/b.bin")
        eq(d.request.Tag, "a/b.bin")
        local data = d.request.Response.Data
        eq(#data, 100001, "body length")
        eq(string.byte(data, 1), 255, "first byte")
        eq(d.request.Response:GetHeader("X-Host"), "cdn.test")
        -- Invalid UTF-8 becomes U+FFFD in the text.
        eq(string.sub(d.request.Response.DataAsText, 1, 3), "\239\191\189")
        if #progress == 0 then error("no progress reported") end
        local last = progress[#progress]
        eq(last.tag, "a/b.bin")
        eq(last.received, 100001)
        eq(last.total, 100001)
        eq(d.request.Downloaded, 100001)
    end)
    case("download without progress leaves Host to the URI", function()
        eq(got.plain.name, "plain.bin")
        eq(got.plain.request.Tag, nil)
        local host = got.plain.request.Response:GetHeader("X-Host")
        if not string.find(host, "127.0.0.1:", 1, true) then error("Host was " .. host) end
    end)
    case("one callback each", function()
        for _, name in ipairs({ "echo", "missing", "download", "plain" }) do eq(calls[name], 1, name) end
    end)
    if #failures > 0 then error(table.concat(failures, "\n")) end
end
