-- The script faces of the UI components, run by UiLuaTest.cpp with `root` set to a copy of
-- the template "List". Runs every case in order (later ones see what earlier ones changed)
-- and fails at the end with the names and messages of the failed ones.
local testing = require("testing")
local eq, fails = testing.eq, testing.raises
local case, finish = testing.cases()

case("wrapping grid: sizes, callbacks, scrolling", function()
  local grid = WrapVerticalGrid.Get(GameObject.Find("Grid"))
  eq(grid.ColumnLimit, 1, "ColumnLimit")
  eq(grid.NeedCellCount, 3, "NeedCellCount")
  eq(grid.IsFull, true, "IsFull")
  eq(grid.ScrollViewSize.y, 360, "ScrollViewSize")
  eq(grid.OnItemUpdate, nil, "no callback yet")

  -- A function bound with its table gets the table first.
  local list = { seen = {} }
  function list:OnItem(go, wrapIndex, realIndex)
    self.seen[#self.seen + 1] = go.name .. ":" .. wrapIndex .. ":" .. realIndex
  end
  grid.OnItemUpdate = BindCallback(list.OnItem, list)
  grid:ForceUpdateItems()
  eq(table.concat(list.seen, " "), "a:0:0 b:1:1 c:2:2", "ForceUpdateItems")

  -- Scrolling by the drag API wraps the first row to the bottom: CellHeight 100, 3 rows,
  -- extent 150.
  list.seen = {}
  local view = ScrollView.Get(GameObject.Find("View"))
  view:Press(true)
  view:Drag(Vector2.New(0, 151))
  view:Press(false)
  eq(table.concat(list.seen, " "), "a:0:3", "wrapped")
  grid.MaxRow = 2
  eq(grid.MaxRow, 2, "MaxRow written")
  grid.MaxRow = 9

  -- A plain function works too, and nil clears it.
  local count = 0
  grid.OnItemUpdate = function(go, w, r) count = count + 1 end
  grid:ForceUpdateItems()
  eq(count, 3, "plain function")
  grid.OnItemUpdate = nil
  grid:ForceUpdateItems()
  eq(count, 3, "cleared")
end)

case("sprites", function()
  local frame = InverseSlicedSprite.Get(GameObject.Find("Frame"))
  eq(frame.FillWidth, 40, "FillWidth")
  eq(frame.FillHeight, 20, "FillHeight")
  eq(frame:OnFill(), 32, "inverse sliced vertices (centre invisible)")
  eq(frame.flip, Flip.Horizontally, "flip")
  eq(frame.centerType, CenterType.Invisible, "centerType")
  local sky = ScrollingSprite.Get(GameObject.Find("Sky"))
  eq(sky.Moving, true, "Moving")
  sky.Moving = false
  eq(sky.Moving, false, "Moving written")
  sky.OffsetScale = 2
  eq(sky:OnFill(), 8, "scrolling vertices (negative speed, offset 0)")
end)

case("position adapter and its shared sides", function()
  local corner = PositionAdapter.Get(GameObject.Find("Corner"))
  PositionAdapter.right = 1280
  corner:SetHorizontalConstraint(HorizontalSide.Right, 40)
  local screen = corner.RootCamera:WorldToScreenPoint(corner.gameObject.transform.position)
  eq(screen.x, 1240, "adapter screen x")
  eq(corner.HorizontalConstraint, HorizontalSide.Right, "constraint")
  PositionAdapter.RefreshAllPositions(root.transform)
  PositionAdapter.right = 0
end)

local bubble = ScalableDialogItem.Get(GameObject.Find("Bubble"))
case("the bubble measures with the label's real sizes", function()
  bubble:MeasureText("Hi")
  eq(bubble.BG.width, math.max(bubble.Text.width + 8, 60), "bubble width")
  eq(bubble.BG.height, bubble.Text.height + 12, "bubble height")
  fails("BG is not set", function() bubble.BG = nil; bubble:MeasureText("x") end)
end)

case("components can be added by scripts", function()
  local added = WrapHorizontalGrid.Add(GameObject.New("HGrid"))
  eq(added.RowLimit, 4, "default RowLimit")
  eq(added.NeedColumn, 7, "default NeedColumn")
end)

-- A number that is none of an enumeration's values is an error naming the enumeration; the
-- member keeps its value.
case("enumeration values refused and taken", function()
  local text = bubble.Text
  local adapter = PositionAdapter.Get(GameObject.Find("Corner"))
  local sprite = InverseSlicedSprite.Get(GameObject.Find("Frame"))
  for _, c in ipairs({
    {"overflow", function() text.overflowMethod = 9 end, "Overflow value expected, got 9",
     function() return text.overflowMethod end},
    {"flip", function() sprite.flip = -1 end, "Flip value expected, got -1", function() return sprite.flip end},
    {"sprite type", function() sprite.type = 4 end, "SpriteType value expected, got 4", function() return sprite.type end},
    {"centre type", function() sprite.centerType = 3 end, "CenterType value expected, got 3",
     function() return sprite.centerType end},
    {"horizontal side", function() adapter:SetHorizontalConstraint(3, 10) end, "HorizontalSide value expected, got 3",
     function() return adapter.HorizontalConstraint end},
    {"vertical side field", function() adapter.VerticalConstraint = 7 end, "VerticalSide value expected, got 7",
     function() return adapter.VerticalConstraint end},
  }) do
    local before = c[4]()
    fails(c[3], c[2])
    eq(c[4](), before, c[1] .. " kept")
  end
  text.overflowMethod = Overflow.ClampContent
  eq(text.overflowMethod, Overflow.ClampContent, "a value of the enumeration is taken")
  sprite.centerType = CenterType.Tiled
  eq(sprite.centerType, CenterType.Tiled, "a centre type is taken")
  sprite.centerType = CenterType.Invisible
end)

return finish()
