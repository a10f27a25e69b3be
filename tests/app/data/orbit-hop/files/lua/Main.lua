function Main() print("orbit: scripts running") end
