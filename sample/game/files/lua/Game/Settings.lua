-- The settings the scripts can read: the client's versions, what the gate answer set, and
-- the framework's constants.
local Settings = { Title = "settings: Global, the gate answer and AppConst" }

-- The name of an address source. Enumerations are read-only tables of integers that cannot
-- be walked, so the names are listed.
local SOURCES = { "Unknown", "None", "DomainIP", "Cache", "DPlus", "Dns", "DomainProxy" }
local function SourceName(value)
  for _, name in ipairs(SOURCES) do
    if NetworkAddressSource[name] == value then return name end
  end
  return tostring(value)
end

function Settings.Run(done)
  print(string.format("   client %d.%d (big version %d), channel %d", Global.MajorVersion, Global.MinorVersion,
                      Global.CurrentBigVersion(), Global.ChannelId))
  print(string.format("   gate answer: game server %s port %d; resources at %s, path '%s', revision %d",
                      Global.GameHost, Global.GamePort, Global.ResourceHost, Global.ResourcePostfix, Global.SvnVersion))
  print(string.format("   server versions: lowest %d, highest %d, under review %d; status %d",
                      Global.MinServerVersion, Global.MaxServerVersion, Global.CheckServerVersion, Global.ServerStatus))
  print("   switches '" .. Global.SpecialSwitch .. "'; maintenance '" .. Global.MaintainDesc .. "'")
  local address = Global.ResourceAddress ~= "" and Global.ResourceAddress or "(no address)"
  print(string.format("   resource server reached at %s (source %s)", address, SourceName(Global.ResourceAddressSource)))
  print(string.format("   AppConst: %s, update mode %s, debug mode %s, bundles end in %s, launch index %s",
                      AppConst.AppName, tostring(AppConst.UpdateMode), tostring(AppConst.DebugMode),
                      AppConst.ExtName, AppConst.LAUNCH_FILE_NAME))
  local accepted = Global.CurrentBigVersion() >= Global.MinServerVersion
  print("   this client is " .. (accepted and "accepted" or "too old") .. " by the servers; "
        .. (Global.IsCheckVersion() and "it is the version under review" or "it is not under review"))
  done(true)
end

return Settings
