-- A UI panel from its own bundle: notice.bnd holds the template NoticePanel, which the panel
-- manager copies into the scene. Its script registers a click on the OK button and a press
-- on the stamp, says on the terminal what each does, and closes the panel on OK (its bundle
-- goes with it). Nobody at the keys: the panel closes itself after a few seconds.
local Panel = { Title = "panel: the notice panel, clicked and pressed" }

local CLOSE_AFTER = 5  -- seconds without a click on OK

function Panel.Run(done)
  local panels = AppFacade.Instance:GetManager("PanelManager")
  panels:CreatePanelAsync("Notice", true, false, true, function(controller, panel)
    print("   " .. controller .. ": " .. panel.name .. " is open (L lists what can be clicked)")
    local behaviour = LuaBehaviour.Get(panel)
    local stamp = panel.transform:Find("Stamp").gameObject
    local ok = panel.transform:Find("Ok").gameObject
    local stamped = false
    local closed = false

    local function Close(why)
      if closed then return end
      closed = true
      print("   " .. controller .. ": " .. why .. "; closing the panel")
      GameObject.Destroy(panel)
      done(true)
    end

    behaviour:AddPress(stamp, function(owner, target, pressed, isLong)
      if isLong then
        stamped = true
        print("   " .. controller .. ": " .. target.name .. " held: stamped")
      else
        print("   " .. controller .. ": " .. target.name .. (pressed and " pressed" or " released"))
      end
    end)
    behaviour:AddClick(ok, function(owner, target)
      print("   " .. controller .. ": " .. target.name .. " clicked on " .. owner.name
            .. (stamped and " (stamped)" or " (not stamped)"))
      Close("OK")
    end)
    -- A second click function for the same button is refused while the first is in force.
    local refused = not pcall(behaviour.AddClick, behaviour, ok, function() end)
    print("   " .. controller .. ": a second click function for OK is " .. (refused and "refused" or "accepted!"))

    local timers = AppFacade.Instance:GetManager("TimeManager")
    timers:AddTimer(CLOSE_AFTER, function() Close("nobody clicked OK within " .. CLOSE_AFTER .. " s") end, false)
  end)
end

return Panel
