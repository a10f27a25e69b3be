-- Assets from the bundle ui.bnd: a sprite of its sprite sheet and a template copied into
-- the scene.
local Assets = { Title = "asset bundle: a sprite and a template from ui.bnd" }

local function Describe(sprite)
  return string.format("'%s', %dx%d at (%d, %d) of the %dx%d sheet", sprite.name, sprite.width, sprite.height,
                       sprite.x, sprite.y, sprite.texture.width, sprite.texture.height)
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
  local bundle = resources:LoadBundle("UI")
  if not bundle then
    done(false, "the bundle ui" .. AppConst.ExtName .. " did not load")
    return
  end
  print("   bundle '" .. bundle.name .. "' loaded from ui" .. AppConst.ExtName .. ", assets: "
        .. table.concat(bundle:GetAllAssetNames(), ", "))

  local template = resources:LoadAsset("UI", "NoticePanel")
  print("   template: " .. (template and template.name or "missing"))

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
