-- The sample game: shows, one step after the other, what the host offers the scripts, then
-- quits with 0 when every step worked and 1 otherwise. A step that fails prints why and the
-- others still run. The host calls Game.Update every frame once the resources are ready.
Game = {}

local STEP_LIMIT = 15  -- seconds a step may wait for its answer (a request, an asset load)

local steps = {
  require "Game/Settings",
  require "Game/Codec",
  require "Game/Assets",
  require "Game/Panel",
  require "Game/Net",
  require "Game/Device",
  require "Game/Update",
  require "Game/Sound",
  require "Game/Pools",
  require "Game/Localization",
  require "Game/Logo",
  require "Game/List",
}
local current = 0
local waited = 0
local failures = 0
local advance = false
local finished = false

-- A step ends by calling its `done(ok, why)` once, now or on a later frame; a step with an
-- Update function has it called every frame until then.
local function Finish(index, ok, why)
  if index ~= current or advance then return end  -- a late or second answer
  if not ok then
    failures = failures + 1
    print("   FAILED" .. (why and (": " .. tostring(why)) or ""))
  end
  advance = true
end

local function NextStep()
  current = current + 1
  waited = 0
  local step = steps[current]
  if not step then
    finished = true
    print(string.format("Game: %d of %d steps worked; quitting", #steps - failures, #steps))
    Application.Quit(failures == 0 and 0 or 1)
    return
  end
  print("== " .. step.Title)
  local index = current
  local ok, err = pcall(step.Run, function(success, why) Finish(index, success, why) end)
  if not ok then Finish(index, false, err) end
end

function Game.Start()
  print("Game: started")
  advance = true
end

function Game.Update(deltaTime, unscaledDeltaTime)
  if finished then return end
  if advance then
    advance = false
    NextStep()
  elseif current > 0 then
    local step = steps[current]
    if step.Update then step.Update(unscaledDeltaTime) end  -- a step that waits for frames
    waited = waited + unscaledDeltaTime
    if waited > STEP_LIMIT then Finish(current, false, "no answer within " .. STEP_LIMIT .. " seconds") end
  end
end

function Game.OnApplicationPause(paused)
  print("Game: " .. (paused and "paused" or "resumed"))
end

function Game.OnApplicationQuit()
  print("Game: the application quits")
end
