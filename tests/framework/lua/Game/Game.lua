Game = {}
function Game.Record(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  Trace[#Trace + 1] = table.concat(parts, ",")
end
function Game.UseHost()
  local timers = AppFacade.Instance:GetManager("TimeManager")
  Game.timerId = timers:AddTimer(0.5, function(id) Trace[#Trace + 1] = "timer" .. id end, false)
  Trace[#Trace + 1] = "debug=" .. tostring(AppConst.DebugMode) .. " ext=" .. AppConst.ExtName
  local host = GameObject.Find("GameManager")
  Trace[#Trace + 1] = "host=" .. host.name
  AppConst.UpdateMode = false
  local ok, err = pcall(function() AppConst.ExtName = ".x" end)
  Trace[#Trace + 1] = "readonly=" .. tostring(not ok)
end
function Game.Fail() error("script failure") end
function Game.Quit() Application.Quit(7) end
