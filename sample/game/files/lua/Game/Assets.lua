-- Assets from the bundle ui.bnd: a sprite of its sprite sheet and a template copied into
-- the scene.
local Assets = { Title = "asset bundle: a sprite and a template from ui.bnd" }

-- A member of a host object, or nil when the object does not have it.
local function Peek(object, member)
  local ok, value = pcall(function() return object[member] end)
  if ok then return value end
end

local function Describe(sprite)
  local name, rect = Peek(sprite, "name"), Peek(sprite, "rect")
  if name and rect then return string.format("'%s', %s", tostring(name), tostring(rect)) end
  return tostring(sprite)
end

-- The names below an object, one per line, indented by depth.
local function Tree(transform, indent, lines)
  for i = 0, transform.childCount - 1 do
    local child = transform:GetChild(i)
    lines[#lines + 1] = indent .. child.gameObject.name
    Tree(child, indent .. "  ", lines)
  end
end

function Assets.Run(done)
  local resources = AppFacade.Instance:GetManager("ResourceManager")
  if not resources:LoadBundle("UI") then
    done(false, "the bundle ui" .. AppConst.ExtName .. " did not load")
    return
  end
  print("   bundle 'UI' loaded (file ui" .. AppConst.ExtName .. ")")

  local sprite = resources:LoadSprite("UI", "common", "button")
  if not sprite then
    done(false, "no sprite 'button' in the sheet 'common'")
    return
  end
  print("   sprite common/button: " .. Describe(sprite))
  print("   sprite common/no-such-sprite: " .. tostring(resources:LoadSprite("UI", "common", "no-such-sprite")))

  resources:LoaddAssetAsync("UI", "NoticePanel", function(panel)
    local lines = {}
    Tree(panel.transform, "     ", lines)
    print("   template NoticePanel copied into the scene as '" .. panel.name .. "', with " .. #lines
          .. " objects below it:")
    for _, line in ipairs(lines) do print(line) end
    GameObject.Destroy(panel)
    done(true)
  end)
end

return Assets
