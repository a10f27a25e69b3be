-- Runs first, once the launch files are current.
function Main()
  print("starter: the scripts are running")
end
