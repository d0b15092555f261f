-- Shared by the wrk scripts of scripts/bench: the token header, the check of each answer's
-- envelope and the one summary line that scripts/bench reads.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("tid", #threads)
end

function init(args)
  fails = 0
end

-- The service answers failures with HTTP 200 and "msg":"fail"; count them apart.
function response(status, headers, body)
  if status == 200 and not string.find(body, '"msg":"ok"', 1, true) then
    fails = fails + 1
    if fails == 1 then io.stderr:write("failed answer: " .. string.sub(body, 1, 300) .. "\n") end
  end
end

function done(summary, latency, requests)
  local appfail = 0
  for _, t in ipairs(threads) do
    appfail = appfail + (t:get("fails") or 0)
  end
  local e = summary.errors
  local seconds = summary.duration / 1e6
  io.write(string.format(
    "EQRESULT requests=%d seconds=%.3f rps=%.1f p50_us=%d p99_us=%d errors=%d non2xx=%d appfail=%d\n",
    summary.requests, seconds, summary.requests / seconds, latency:percentile(50),
    latency:percentile(99), e.connect + e.read + e.write + e.timeout, e.status, appfail))
end

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["token"] = os.getenv("EQ_BENCH_TOKEN") or ""
