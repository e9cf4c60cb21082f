-- wrk script of the soak: each request takes the next path of a mix (static files, rewritten
-- pages, packaged files, files behind a login) of the one site wrk is pointed at, read from
-- the file named by SOAK_MIX: one "PATH<TAB>Authorization value or -" a line. Answers of
-- 400 and above are counted by status and printed at the end (wrk does not say which
-- request an answer belongs to).
local mix = {}
local threads = {}

function setup(thread)
    table.insert(threads, thread)
end

function init(args)
    for line in io.lines(os.getenv("SOAK_MIX")) do
        local path, auth = line:match("^(%S+)\t(.+)$")
        table.insert(mix, { path = path, auth = auth })
    end
    index = math.random(#mix)
    failures = {}
end

function request()
    index = index % #mix + 1
    local entry = mix[index]
    local headers = {}
    if entry.auth ~= "-" then headers["Authorization"] = entry.auth end
    return wrk.format("GET", entry.path, headers)
end

function response(status, headers, body)
    if status >= 400 then failures[status] = (failures[status] or 0) + 1 end
end

function done(summary, latency, requests)
    local total = 0
    for _, thread in ipairs(threads) do
        local counted = thread:get("failures")
        for status, count in pairs(counted) do
            io.write(string.format("status %d: %d answers\n", status, count))
            total = total + count
        end
    end
    io.write(string.format("requests %d\nfailed %d\nsocket errors %d\n", summary.requests, total,
        summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
    io.write(string.format("p99 %.1f ms\n", latency:percentile(99) / 1000))
end
