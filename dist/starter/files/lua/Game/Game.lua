-- The game: one panel (the template StartPanel of files/start.bnd) with two buttons.
-- Hello prints a line; Quit ends the run with status 0.
Game = {}

local clicks = 0
local panels = AppFacade.Instance:GetManager("PanelManager")
panels:CreatePanelAsync("Start", true, false, true, function(controller, panel)
  local behaviour = LuaBehaviour.Get(panel)
  behaviour:AddClick(panel.transform:Find("Hello").gameObject, function(owner, target)
    clicks = clicks + 1
    print("starter: " .. target.name .. " clicked (" .. clicks .. ")")
  end)
  behaviour:AddClick(panel.transform:Find("Quit").gameObject, function()
    print("starter: quitting")
    Application.Quit(0)
  end)
  -- The terminal shows a panel's widgets only for the panels it is told to watch.
  TerminalView.WatchPanel("start", panel)
  print("starter: " .. panel.name .. " is open (L lists what can be clicked, a digit clicks it)")
end)
