-- Page 3 (20 rows) of one pasture's parts, one list per column.
dofile(os.getenv("EQ_BENCH_LUA") .. "/common.lua")
wrk.path = "/authdata/GetDataByName"
wrk.body = '{"name":"benchPartsPage","offset":3,"pagecount":20,"returntype":"list",' ..
           '"parammaps":{"pastureId":"7"}}'
