-- The first script the host runs, once the launch files are current. Main is called once,
-- before the launcher script; it only says that the scripts are running.
function Main()
  print("Main: the scripts are running (" .. _VERSION .. (jit and (", " .. jit.version) or "") .. ")")
end
