-- Localization: the host's LuaLocalize components call LocalizationManager.DoLocalize(object,
-- key) when they start and whenever they are enabled again. The template Greeting of fx.bnd
-- has two of them.
local Localization = { Title = "localization: the texts of a panel by key" }

LocalizationManager = {
  Language = "en",
  Texts = {
    en = { ["greeting.title"] = "Hello", ["greeting.body"] = "Welcome to the sample game." },
  },
  Calls = 0,
}

function LocalizationManager.DoLocalize(object, key)
  local texts = LocalizationManager.Texts[LocalizationManager.Language]
  local text = texts[key] or key
  LocalizationManager.Calls = LocalizationManager.Calls + 1
  print("   localized " .. object.name .. " (" .. key .. "): " .. text)
end

local shown, finish

function Localization.Run(done)
  local resources = AppFacade.Instance:GetManager("ResourceManager")
  LocalizationManager.Calls = 0
  finish = done
  resources:LoaddAssetAsync("FX", "Greeting", function(panel) shown = panel end)
end

-- The texts start (and are localized) on the frame after the copy arrives.
function Localization.Update()
  if not shown or LocalizationManager.Calls == 0 then return end
  local panel = shown
  shown = nil
  local first = LocalizationManager.Calls
  panel:SetActive(false)
  panel:SetActive(true)  -- shown again: localized again
  print("   first showing: " .. first .. " texts, shown again: " .. (LocalizationManager.Calls - first))
  GameObject.Destroy(panel)
  finish(first == 2 and LocalizationManager.Calls == 4, "each text must be localized once per showing")
end

return Localization
