-- One statement: a stock change of a part, a different part each request.
dofile(os.getenv("EQ_BENCH_LUA") .. "/common.lua")
local n = 0
function request()
  if n == 0 then n = (tid or 0) * 10007 end
  n = n + 1
  local part = (n * 7919) % 100000 + 1
  return wrk.format(nil, "/authdata/PostDataByName", nil,
    string.format('{"name":"benchPartStock","parammaps":{"qty":"1","partId":"%d"}}', part))
end
