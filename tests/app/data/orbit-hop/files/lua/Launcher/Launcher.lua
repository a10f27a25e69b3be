-- Extracts, takes the update, then starts the game module.
Launcher = {}
local gm
function Launcher.OnExtract(done, count) end
function Launcher.OnProgress(n, count, received, total) end
function Launcher.OnError(message) print("orbit: update error: " .. message) end
function Launcher.OnQuery(size) gm:OnUpdateQueryResult(true) end
function Launcher.OnInitOK(host)
  gm = AppFacade.Instance:GetManager("GameManager")
  gm:CheckExtractGameResource(Launcher.OnExtract, Launcher.OnProgress, Launcher.OnError, Launcher.OnQuery)
  gm:FinishHint()
end
function Launcher.Update(dt, unscaled) end
function Launcher.OnLaunchFinished() require "Game/Game" end
