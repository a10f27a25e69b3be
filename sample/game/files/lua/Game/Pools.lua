-- A pool of list entries: three copies of the template ListEntry of fx.bnd, taken for a
-- list, given back, and taken again (the last one given back comes first).
local Pools = { Title = "object pool: list entries from a pool" }

function Pools.Run(done)
  local resources = AppFacade.Instance:GetManager("ResourceManager")
  local pools = AppFacade.Instance:GetManager("ObjectPoolManager")
  local template = resources:LoadAsset("FX", "ListEntry")
  if not template then
    done(false, "no template ListEntry in fx.bnd")
    return
  end
  pools:CreatePool("entries", 3, 3, template)
  print("   pool 'entries': " .. pools:GetPool("entries").availableCount .. " idle copies under "
        .. pools.PoolRootObject.gameObject.name)
  local rows = {}
  for i = 1, 3 do
    rows[i] = pools:Get("entries")
    rows[i].name = "Row" .. i
  end
  print("   a list of " .. #rows .. " rows: " .. rows[1].name .. ", " .. rows[2].name .. ", " .. rows[3].name)
  for i = 1, 3 do pools:Release("entries", rows[i]) end
  local again = pools:Get("entries")
  print("   taken again: " .. again.name .. " (the last one given back)")
  pools:Release("entries", again)
  done(again == rows[3], "the pool did not give back the last released entry")
end

return Pools
