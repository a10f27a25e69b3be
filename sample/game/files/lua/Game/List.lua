-- The host's UI components from the bundle list.bnd: a wrapping vertical list of 30 entries
-- over 5 cells, scrolled to its end while the terminal shows the panel's rows (each cell with
-- the real index it shows); a scrolling sprite, an inverse sliced sprite and a dialog bubble
-- sized to its text. The list waits for a player's drags (the scripted input of scripts/run
-- drags it) until PLAYER_WAIT seconds pass without one; then the script drags it to the end
-- by the same API.
local List = { Title = "UI components: a wrapping list of 30 entries over 5 cells, sprites and a bubble" }

local ENTRIES = 30
local CELL = 40     -- CellHeight in the template
local VISIBLE = 3   -- rows the 120-high view shows
local STEP = 20     -- drag per frame: half a row
local PLAYER_WAIT = 4  -- seconds

function List.Run(done)
  local resources = AppFacade.Instance:GetManager("ResourceManager")
  local template = resources:LoadAsset("List", "ListPanel")
  if not template then
    done(false, "no template ListPanel in list" .. AppConst.ExtName)
    return
  end
  local root = template:Instantiate()
  local viewObject = root.transform:Find("View").gameObject
  local grid = WrapVerticalGrid.Get(viewObject.transform:Find("Grid").gameObject)
  local view = ScrollView.Get(viewObject)
  local sky = ScrollingSprite.Get(root.transform:Find("Sky").gameObject)
  local frame = InverseSlicedSprite.Get(root.transform:Find("Frame").gameObject)
  local bubble = ScalableDialogItem.Get(root.transform:Find("Bubble").gameObject)

  -- The list: the grid tells which entry each cell shows; the label shows it.
  local list = { entries = {}, seen = {}, count = 0, highest = -1 }
  for i = 1, ENTRIES do list.entries[i] = string.format("Entry %02d", i - 1) end
  function list:OnItem(cell, wrapIndex, realIndex)
    Label.Get(cell).text = self.entries[realIndex + 1] or ""
    if not self.seen[realIndex] then
      self.seen[realIndex] = true
      self.count = self.count + 1
    end
    if realIndex > self.highest then self.highest = realIndex end
  end
  grid.MaxRow = ENTRIES - 1
  grid.OnItemUpdate = BindCallback(list.OnItem, list)

  local ticker = {}

  local frames, waited, dragged, scripted = 0, 0, false, false
  local function Finish()
    UpdateBeat:Remove(ticker.Update, ticker)
    print(string.format("   list: scrolled to the end by %s; entries shown %d of %d, highest %d",
                        scripted and "the script" or "the player", list.count, ENTRIES, list.highest))
    sky.Moving = false
    GameObject.Destroy(root)
    done(list.count == ENTRIES and list.highest == ENTRIES - 1,
         "the list showed " .. list.count .. " of " .. ENTRIES .. " entries")
  end
  function ticker:Update()
    frames = frames + 1
    if frames == 1 then
      -- The components have started: the grid collected and laid out its cells.
      grid:ForceUpdateItems()
      print(string.format("   list: %d cells for %d entries (NeedCellCount %d, view %dx%d)", 5, ENTRIES,
                          grid.NeedCellCount, grid.ScrollViewSize.x, grid.ScrollViewSize.y))
      TerminalView.WatchPanel("list", viewObject)
      sky.Moving = true
      bubble:MeasureText("Drag the list to its end.")
      print(string.format("   bubble: background %dx%d for a text of %dx%d", bubble.BG.width, bubble.BG.height,
                          bubble.Text.width, bubble.Text.height))
      print(string.format("   frame: inverse sliced, %d vertices, centre %dx%d", frame:OnFill(), frame.FillWidth,
                          frame.FillHeight))
      return
    end
    if not scripted then
      -- The player's drags: done once the last entry was shown and the finger is up.
      if view.dragging then
        dragged, waited = true, 0
      end
      if dragged and list.highest == ENTRIES - 1 and not view.dragging then return Finish() end
      waited = waited + Time.unscaledDeltaTime
      if waited < PLAYER_WAIT then return end
      scripted = true
      view:Press(true)
    end
    if viewObject.transform.localPosition.y < (ENTRIES - VISIBLE) * CELL then
      view:Drag(Vector2.New(0, STEP))
      return
    end
    view:Press(false)
    Finish()
  end
  UpdateBeat:Add(ticker.Update, ticker)
end

return List
