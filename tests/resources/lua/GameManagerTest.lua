-- Plays the launcher script against the game manager: starts the game phase with three
-- functions (no extraction progress), accepts the update from inside the query and
-- finishes the hint once the update is done.
local gm
local queries, progress, errors = {}, {}, {}

function Start(manager)
    gm = manager
    gm:CheckExtractGameResource(nil,
        function(n, count, received, total) progress[#progress + 1] = {n, count, received, total} end,
        function(message) errors[#errors + 1] = message end,
        function(mib)
            queries[#queries + 1] = mib
            gm:OnUpdateQueryResult(true)
        end)
end

function Finish()
    gm:FinishHint()
end

local function expect(condition, what)
    if not condition then error(what, 2) end
end

function Check(fileCount)
    expect(#queries == 1, "one query, got " .. #queries)
    expect(type(queries[1]) == "number" and queries[1] == 0.01, "query size " .. tostring(queries[1]))
    expect(#errors == 0, "no error, got " .. tostring(errors[1]))
    expect(#progress > 0, "progress reports")
    local first, last = progress[1], progress[#progress]
    expect(first[1] == 1 and last[1] == fileCount and last[2] == fileCount, "file numbers 1 to " .. fileCount)
    for _, p in ipairs(progress) do
        for i = 1, 4 do expect(type(p[i]) == "number", "progress value " .. i .. " is a number") end
    end
    expect(math.floor(first[1]) == first[1], "file numbers are whole")
end
