local M = { name = "helper" }

function M.fail()
  error("helper failed")
end

return M
