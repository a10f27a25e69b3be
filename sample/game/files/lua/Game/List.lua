-- The host's UI components from the bundle list.bnd: a wrapping vertical list of 30 entries
-- over 5 cells, scrolled by drag steps to its end while the terminal shows the panel's rows
-- (each cell with the real index it shows); a scrolling sprite, an inverse sliced sprite and
-- a dialog bubble sized to its text.
local List = { Title = "UI components: a wrapping list of 30 entries over 5 cells, sprites and a bubble" }

local ENTRIES = 30
local CELL = 40     -- CellHeight in the template
local VISIBLE = 3   -- rows the 120-high view shows
local STEP = 20     -- drag per frame: half a row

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

  local frames = 0
  local ticker = {}
  function ticker:Update()
    frames = frames + 1
    if frames == 1 then
      -- The components have started: the grid collected and laid out its cells.
      grid:ForceUpdateItems()
      print(string.format("   list: %d cells for %d entries (NeedCellCount %d, view %dx%d)", 5, ENTRIES,
                          grid.NeedCellCount, grid.ScrollViewSize.x, grid.ScrollViewSize.y))
      TerminalView.WatchPanel("list", viewObject)
      sky.Moving = true
      bubble:MeasureText("The list scrolls to its end.")
      print(string.format("   bubble: background %dx%d for a text of %dx%d", bubble.BG.width, bubble.BG.height,
                          bubble.Text.width, bubble.Text.height))
      print(string.format("   frame: inverse sliced, %d vertices, centre %dx%d", frame:OnFill(), frame.FillWidth,
                          frame.FillHeight))
      view:Press(true)
      return
    end
    if viewObject.transform.localPosition.y < (ENTRIES - VISIBLE) * CELL then
      view:Drag(Vector2.New(0, STEP))
      return
    end
    view:Press(false)
    UpdateBeat:Remove(ticker.Update, ticker)
    print(string.format("   list: scrolled to the end in %d frames; entries shown %d of %d, highest %d",
                        frames - 1, list.count, ENTRIES, list.highest))
    print(string.format("   sky: scrolling sprite moved for %d frames", frames - 1))
    sky.Moving = false
    GameObject.Destroy(root)
    done(list.count == ENTRIES and list.highest == ENTRIES - 1,
         "the list showed " .. list.count .. " of " .. ENTRIES .. " entries")
  end
  UpdateBeat:Add(ticker.Update, ticker)
end

return List
