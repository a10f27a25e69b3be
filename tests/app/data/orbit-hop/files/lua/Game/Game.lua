-- Orbit Hop, a small game of the window tests. Its panel (orbit.bnd's OrbitPanel) has a title,
-- a status line whose text changes at run time, a "1 UP" kept 40 and 30 design units from the
-- top right corner by a position adapter, and a 2-column list of 40 entries over 12 cells with
-- gaps between them. The test resizes the window and turns the wheel over a gap; the game says
-- what it saw, and quits on frame QUIT_FRAME.
Game = {}

local QUIT_FRAME = 720
local ENTRIES = 40

local root, camera, lives, grid
local highest, frames = -1, 0
local shownWidth, shownHeight = 0, 0

local function OnItem(cell, wrapIndex, realIndex)
  Label.Get(cell).text = realIndex < ENTRIES and string.format("Entry %02d", realIndex) or ""
  if realIndex > highest then highest = realIndex end
end

-- A point of the panel's design space on the screen, pixels from the window's top-left corner.
local function OnScreen(x, y)
  local p, s = root.transform.position, root.transform.localScale.x
  return math.floor(p.x + x * s + 0.5), math.floor(camera.pixelHeight - (p.y + y * s) + 0.5)
end

local function Start()
  local template = AppFacade.Instance:GetManager("ResourceManager"):LoadAsset("Orbit", "OrbitPanel")
  root = template:Instantiate()
  camera = Camera.Get(root.transform:Find("Camera").gameObject)
  lives = root.transform:Find("Lives")
  grid = WrapVerticalGrid.Get(root.transform:Find("View"):Find("Grid").gameObject)
  grid.OnItemUpdate = OnItem
  PositionAdapter.left, PositionAdapter.right = 0, 1280
  PositionAdapter.bottom, PositionAdapter.top = 0, 720
end

function Game.Update(dt, unscaled)
  frames = frames + 1
  if frames == 1 then Start() return end
  if frames == 2 then
    grid:ForceUpdateItems()
    PositionAdapter.RefreshAllPositions(root.transform)
  end
  if frames == 30 then
    Label.Get(root.transform:Find("Status").gameObject).text = "socket: got 'echo: hello from orbit hop'"
  end
  if frames == 40 then print("orbit: ready, entries up to " .. highest) end
  if frames > 40 and (camera.pixelWidth ~= shownWidth or camera.pixelHeight ~= shownHeight) then
    shownWidth, shownHeight = camera.pixelWidth, camera.pixelHeight
    -- As the docs advise after a resize; the host has placed them already, so nothing moves.
    PositionAdapter.RefreshAllPositions(root.transform)
    local gx, gy = OnScreen(0, -20)  -- between the first two rows and the two columns
    local lx, ly = math.floor(lives.position.x + 0.5), math.floor(camera.pixelHeight - lives.position.y + 0.5)
    print(string.format("orbit: shown at %dx%d, gap at %d %d, 1 UP at %d %d", shownWidth, shownHeight, gx, gy, lx, ly))
  end
  if frames > 40 and highest > 7 and not Game.scrolled then
    Game.scrolled = true
    print("orbit: scrolled to entry " .. highest)
  end
  if Time.frameCount >= QUIT_FRAME then Application.Quit(0) end
end

function Game.OnApplicationQuit() print("orbit: quits after " .. frames .. " frames") end
