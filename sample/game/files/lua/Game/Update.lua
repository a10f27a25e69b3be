-- What the update brought: the resource server holds a newer Game/Version.lua, a new
-- module Game/News.lua and a newer ui.bnd (its NoticePanel has a NewsBadge).
local Update = { Title = "update: files the resource server changed or added" }

function Update.Run(done)
  print("   game scripts: " .. require("Game/Version").Revision)
  local found, news = pcall(require, "Game/News")
  if found then
    print("   " .. news.Headline)
  else
    print("   no Game/News module: the update has not been applied")
  end
  done(true)
end

return Update
