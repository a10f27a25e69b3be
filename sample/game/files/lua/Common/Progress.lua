-- Progress bars for the terminal: "[#####     ] 50% extracting 3/6".
local Progress = {}

local WIDTH = 10

-- The bar and the percentage for a fraction from 0 to 1 (clamped).
function Progress.Bar(fraction)
  if fraction ~= fraction then fraction = 0 end  -- NaN
  fraction = math.max(0, math.min(1, fraction))
  local filled = math.floor(fraction * WIDTH + 0.5)
  return "[" .. string.rep("#", filled) .. string.rep(" ", WIDTH - filled) .. "] "
      .. math.floor(fraction * 100 + 0.5) .. "%"
end

-- A printer that drops a line equal to the one before (the host reports the last step twice).
function Progress.Printer()
  local last
  return function(line)
    if line ~= last then
      print(line)
      last = line
    end
  end
end

return Progress
