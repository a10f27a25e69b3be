-- HTTP requests through the host's request manager: the resource server's launch index,
-- then a file that does not exist, to show that a failure reaches the callback too. The second
-- request carries a small protocol-buffer message (the client's hello) in its query.
local Net = { Title = "HTTP: requests to the resource server" }
local pb = require("pb")
local buffer = require("pb.buffer")

-- The schema of the hello message, written as descriptor bytes (what protoc -o would give for
-- message sample.Hello { string game = 1; string version = 2; int32 frame = 3; } in proto3).
local function HelloSchema()
  local function field(name, number, type)  -- name, number, label optional, type
    return buffer.pack("(vsvvvvvv)", 0x0A, name, 0x18, number, 0x20, 1, 0x28, type)
  end
  local message = buffer.pack("vs", 0x0A, "Hello") ..
    buffer.pack("vc", 0x12, field("game", 1, 9)) .. buffer.pack("vc", 0x12, field("version", 2, 9)) ..
    buffer.pack("vc", 0x12, field("frame", 3, 5))
  local file = buffer.pack("vsvsvsvs", 0x0A, "hello.proto", 0x12, "sample", 0x22, message, 0x62, "proto3")
  return buffer.pack("vs", 0x0A, file)
end

-- Enumerations are read-only tables of integers that cannot be walked: the names are listed.
local STATES = { "Initial", "Queued", "Processing", "Finished", "Error", "Aborted", "ConnectionTimedOut", "TimedOut" }
local function StateName(state)
  for _, name in ipairs(STATES) do
    if RequestState[name] == state then return name end
  end
  return tostring(state)
end

-- "state Finished, status 200, 123 bytes", or why there is no answer.
local function Outcome(request)
  local response = request.Response
  if not response then
    return "state " .. StateName(request.State) .. ", no answer (" .. request.ErrorText .. ")"
  end
  return string.format("state %s, status %d%s, %d bytes", StateName(request.State), response.StatusCode,
                       response.IsSuccess and "" or " (not a success)", #response.Data)
end

function Net.Run(done)
  if Global.ResourceAddress == "" then
    done(false, "no resource server address is known (updates are switched off)")
    return
  end
  local http = AppFacade.Instance:GetManager("HttpManager")
  local base = Global.ResourceUrlOf(Global.ResourceAddress)
  local headers = { Host = Global.ResourceHost }
  local indexUrl = base .. AppConst.LAUNCH_FILE_NAME .. "?v=" .. Global.SvnVersion
  print("   GET " .. indexUrl)
  http:SendRequest("launch index", indexUrl, HttpMethod.Get, nil, headers, function(proto, request)
    print("   " .. proto .. ": " .. Outcome(request))
    local response = request.Response
    if not (response and response.IsSuccess) then
      done(false, "the launch index did not arrive")
      return
    end
    local entries = {}
    for line in response.DataAsText:gmatch("[^\n]+") do entries[#entries + 1] = line end
    print("   " .. #entries .. " entries (path|md5|size), the first:")
    for i = 1, math.min(3, #entries) do print("     " .. entries[i]) end

    assert(pb.load(HelloSchema()), "the hello schema loads")
    local hello = pb.encode("sample.Hello", { game = "sample", version = tostring(Global.SvnVersion), frame = #entries })
    print("   hello message: " .. #hello .. " bytes, reads back as version " .. pb.decode("sample.Hello", hello).version)
    local missingUrl = base .. "no-such-file.txt?v=" .. Global.SvnVersion .. "&hello=" .. pb.tohex(hello):gsub(" ", "")
    print("   GET " .. missingUrl)
    http:SendRequest("missing file", missingUrl, HttpMethod.Get, nil, headers, function(proto2, request2)
      print("   " .. proto2 .. ": " .. Outcome(request2))
      local answer = request2.Response
      done(answer ~= nil and answer.StatusCode == 404, "expected status 404 for a missing file")
    end, 0)
  end, 0)
end

return Net
