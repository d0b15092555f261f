-- A stock-in bill: the head and two lines that take the head's new id.
dofile(os.getenv("EQ_BENCH_LUA") .. "/common.lua")
local n = 0
function request()
  if n == 0 then n = (tid or 0) * 10007 end
  n = n + 1
  local part = (n * 7919) % 100000 + 1
  local body = string.format(
    '{"common":{"pastureId":"7","billDate":"2024-05-01"},"data":[' ..
    '{"name":"benchStockinHead","type":"e","resultname":"head","parammaps":' ..
    '{"pastureId":"@common.pastureId","billNo":"RK%d-%d","billDate":"@common.billDate",' ..
    '"jwt_username":"@common.jwt_username"}},' ..
    '{"name":"benchStockinLine","type":"e","parammaps":' ..
    '{"headId":"@head.LastInsertId","partId":%d,"qty":2,"price":"12.50"}},' ..
    '{"name":"benchStockinLine","type":"e","parammaps":' ..
    '{"headId":"@head.LastInsertId","partId":%d,"qty":5,"price":"3.20"}}]}',
    tid or 0, n, part, part % 99991 + 1)
  return wrk.format(nil, "/authdata/ExecDataByConfig", nil, body)
end
