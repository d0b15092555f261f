-- The floor of the HTTP stack: an OPTIONS request, answered by the middleware without a token
-- check or the database, through the same listener, router and access logs as every request.
dofile(os.getenv("EQ_BENCH_LUA") .. "/common.lua")
wrk.method = "OPTIONS"
wrk.path = "/authdata/GetDataByName"
wrk.body = nil
wrk.headers["token"] = nil
wrk.headers["Content-Type"] = nil

-- The answer is the JSON string "Options Request!", not an envelope.
function response(status, headers, body)
  if status ~= 200 or body ~= '"Options Request!"' then
    fails = fails + 1
    if fails == 1 then io.stderr:write("failed answer: " .. string.sub(body, 1, 300) .. "\n") end
  end
end
