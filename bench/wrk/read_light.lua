-- Page 3 (20 rows) of one pasture's parts with its total, map form, on the light query that
-- the database answers fastest: the service's own cost per read shows.
dofile(os.getenv("EQ_BENCH_LUA") .. "/common.lua")
wrk.path = "/authdata/GetDataByName"
wrk.body = '{"name":"benchPartsLight","offset":3,"pagecount":20,"returntype":"map",' ..
           '"parammaps":{"pastureId":"7"}}'
