-- The device services: the error log (read, not cleared: it is the player's record), a local
-- notification scheduled and withdrawn again, and the watch bridge, whose calls do nothing.
local Device = { Title = "device: error log, local notifications, watch bridge" }

function Device.Run(done)
  local size = LogTracker.GetCurrentSize()
  print(string.format("   error log: %d bytes%s (limit %d)", size,
                      LogTracker.HasErrorInfo() and "" or ", no errors recorded", LogTracker.MaxSize))

  NotificationScheduler.ScheduleNotification(1001, "Brimble sample", "Come back and play", 3600)
  NotificationScheduler.CleanNotification({ 1001 })
  print("   notification 1001 scheduled for an hour from now, then withdrawn")

  local watch = WatchAppManager.Instance
  if watch == nil then
    done(false, "no WatchAppManager.Instance")
    return
  end
  watch:Gain("steps")
  print("   watch bridge present (its calls do nothing here)")
  done(true)
end

return Device
