-- The launcher: shows a start hint while the game's files are extracted and brought up to
-- date, draws their progress on the terminal, and starts the game module when the host
-- declares the resources ready.
--
-- The host runs this file once the launch files are current, then calls
-- Launcher.OnInitOK(host); Launcher.Update(deltaTime, unscaledDeltaTime) every frame until
-- the resources are ready; and Launcher.OnLaunchFinished() when they are.
local Progress = require "Common/Progress"

Launcher = {}

local HINT_SECONDS = 0.5  -- the start hint stays up at least this long
local MAX_RETRIES = 2     -- update passes started again after a download error

local gameManager
local show = Progress.Printer()
local hintTime = 0
local hintFinished = false
local answerPending = false  -- the update query is answered on the next frame, as a dialog would
local retryPending = false
local retries = 0
local launched = false

local OnExtractProgress, OnUpdateProgress, OnUpdateError, OnUpdateQuery

local function StartGamePhase()
  gameManager:CheckExtractGameResource(OnExtractProgress, OnUpdateProgress, OnUpdateError, OnUpdateQuery)
end

-- After each extracted file: files done and file count.
function OnExtractProgress(done, count)
  local fraction = count > 0 and done / count or 1
  show(Progress.Bar(fraction) .. " extracting " .. done .. "/" .. count)
end

-- Received and total in one unit: KiB below 0.01 MiB, where two decimals of MiB would read
-- "0.00 of 0.00".
local function Sizes(receivedMiB, totalMiB)
  if totalMiB < 0.01 then
    return string.format("%.1f of %.1f KiB", receivedMiB * 1024, totalMiB * 1024)
  end
  return string.format("%.2f of %.2f MiB", receivedMiB, totalMiB)
end

-- On each progress report of a download: the file's number (from 1), the file count, and
-- the MiB received and in total over the whole update (the bar counts files when the total
-- is 0).
function OnUpdateProgress(fileNumber, fileCount, receivedMiB, totalMiB)
  local fraction
  if totalMiB > 0 then
    fraction = receivedMiB / totalMiB
  else
    fraction = fileCount > 0 and fileNumber / fileCount or 1
  end
  show(string.format("%s downloading %d/%d (%s)", Progress.Bar(fraction), fileNumber, fileCount,
                     Sizes(receivedMiB, totalMiB)))
end

-- A download failed; the pass has stopped. Start it again a few times, then go on with the
-- files at hand.
function OnUpdateError(message)
  print("Launcher: update error: " .. tostring(message))
  if retries < MAX_RETRIES then
    retries = retries + 1
    retryPending = true
  else
    print("Launcher: giving up on the update; going on with the files at hand")
    gameManager:FinishResourceUpdate()
  end
end

-- Asked before a game update is downloaded, with its size in MiB.
function OnUpdateQuery(sizeMiB)
  print(string.format("Launcher: an update of %.2f MiB is available; downloading it", sizeMiB))
  answerPending = true
end

function Launcher.OnInitOK(host)
  print("Launcher: started on '" .. host.name .. "'")
  print("Tip: the launcher checks every file against the resource server before the game starts.")
  gameManager = AppFacade.Instance:GetManager("GameManager")
  StartGamePhase()
end

function Launcher.Update(deltaTime, unscaledDeltaTime)
  if answerPending then
    answerPending = false
    gameManager:OnUpdateQueryResult(true)
  end
  if retryPending then
    retryPending = false
    print("Launcher: starting the update again (" .. retries .. " of " .. MAX_RETRIES .. ")")
    StartGamePhase()
  end
  if not hintFinished then
    hintTime = hintTime + unscaledDeltaTime
    if hintTime >= HINT_SECONDS then
      hintFinished = true
      gameManager:FinishHint()
    end
  end
end

function Launcher.OnLaunchFinished()
  if launched then return end
  launched = true
  print("Launcher: the resources are ready; starting the game")
  require "Game/Game"
  Game.Start()
end
