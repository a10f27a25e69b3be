-- Started by the script host: records what it can reach.
Trace = {}
function Main()
  Trace[#Trace + 1] = "main"
  UpdateBeat:Add(function(self, dt, udt) self.frames = (self.frames or 0) + 1; self.dt = dt; self.udt = udt end, Trace)
end
