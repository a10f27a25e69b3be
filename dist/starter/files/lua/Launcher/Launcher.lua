-- The launcher: brings the game files up to date, then starts the game.
Launcher = {}
local gm

function Launcher.OnInitOK(host)
  gm = AppFacade.Instance:GetManager("GameManager")
  -- Extract, then update the game files; on a failed download go on with the files there are.
  gm:CheckExtractGameResource(nil, nil, function(message)
    print("starter: update failed (" .. tostring(message) .. "); going on with the files at hand")
    gm:FinishResourceUpdate()
  end, nil)
  gm:FinishHint()  -- the launcher's own hint is done; the launch finishes with the update
end

function Launcher.OnLaunchFinished()
  require "Game/Game"
end
