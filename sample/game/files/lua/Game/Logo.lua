-- The game's logo (template GameLogo of fx.bnd) plays its animation "Shine", whose event key
-- "shine" reaches the scripts through the logo's SkeletonEventTracker.
local Logo = { Title = "logo: an event key of the logo animation" }

function Logo.Run(done)
  local resources = AppFacade.Instance:GetManager("ResourceManager")
  resources:LoaddAssetAsync("FX", "GameLogo", function(logo)
    local tracker = SkeletonEventTracker.Get(logo)
    if not tracker then
      done(false, "the logo has no event tracker")
      return
    end
    local function OnEvent(name, object)
      print("   logo event '" .. name .. "' from " .. object.name)
      tracker:RemoveEventListener(OnEvent)
      GameObject.Destroy(object)
      done(name == "shine", "unexpected event " .. name)
    end
    tracker:AddEventListener(OnEvent)
  end)
end

return Logo
