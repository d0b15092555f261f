// A read that fails after its first rows have arrived answers the database's own number and
// text in every form, whether it ran as a prepared statement (with arguments) or as a plain
// query (without). The named reads dt_late and dt_late_plain fail on their 11th row.
#include <gtest/gtest.h>

#include <functional>

#include "harness.h"

namespace eq::data::test {
namespace {

using json::Json;

constexpr const char* kLate = "Error 1242: Subquery returns more than 1 row";

TEST(LateErrors, EveryFormAnswersTheDatabaseError) {
    const Json formFail = {
        {"code", 200}, {"message", "fail"}, {"results", kLate}, {"errorNo", 1}, {"success", 1}};
    struct Form final {
        const char* what;
        std::function<Reply(const std::string& name, const Json& parammaps)> read;
        Json answer;
    };
    const auto byName = [](const char* returntype, int pagecount) {
        return [=](const std::string& name, const Json& parammaps) {
            Json body = {{"name", name}, {"returntype", returntype}, {"pagecount", pagecount}};
            if (!parammaps.empty()) body["parammaps"] = parammaps;
            return H().postJson("/authdata/GetDataByName", body);
        };
    };
    const Form forms[] = {
        {"map, unpaged", byName("map", 0), fail(kLate)},
        {"map, counted page", byName("map", 20), fail(kLate)},
        {"list", byName("list", 20), fail(kLate)},
        {"list-list", byName("listlist", 20), fail(kLate)},
        {"workbook", byName("xlsx", 0), fail(kLate)},
        {"several names",
         [](const std::string& name, const Json& parammaps) {
             Json one = {{"name", name}, {"pagecount", 20}};
             if (!parammaps.empty()) one["parammaps"] = parammaps;
             return H().post("/authdata/GetDataByNames", Json::array({one}).dump(), H().token());
         },
         Json()},
        {"form fields",
         [](const std::string& name, const Json& parammaps) {
             std::string form = "name=" + name + "&page=1&pageNum=1&pageSize=20";
             if (!parammaps.empty()) form += "&minQty=0";
             return H().postForm("/authdata/GetDataByNameForm", form);
         },
         formFail},
        {"form fields, workbook",
         [](const std::string& name, const Json& parammaps) {
             std::string form = "name=" + name + "&page=xlsx";
             if (!parammaps.empty()) form += "&minQty=0";
             return H().postForm("/authdata/GetDataByNameForm", form);
         },
         formFail},
        {"tree",
         [](const std::string& name, const Json& parammaps) {
             Json body = {{"name", name}, {"idname", "id"}};
             if (!parammaps.empty()) body["parammaps"] = parammaps;
             return H().postJson("/authdata/GetRecuDataByName", body);
         },
         fail(kLate)},
    };
    struct Path final {
        const char* what;
        const char* name;
        Json parammaps;
    };
    const Path paths[] = {
        {"prepared, with an argument", "dt_late", {{"minQty", 0}}},
        {"plain, without arguments", "dt_late_plain", Json::object()},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.what);
        for (const Form& f : forms) {
            SCOPED_TRACE(f.what);
            const Json answer =
                f.answer.is_null() ? ok({{p.name, {{"code", 500}, {"message", kLate}}}}) : f.answer;
            // Twice: the connection the failure left behind serves the next read as well.
            for (int round = 0; round < 2; ++round) {
                const Reply r = f.read(p.name, p.parammaps);
                EXPECT_EQ(r.status, 200);
                EXPECT_EQ(r.contentType, eq::test::kJson);
                EXPECT_EQ(r.json(), answer) << r.body;
            }
        }
    }
    // The text given to the client as the SQL to run fails the same way.
    const Reply r = H().postJson(
        "/data/getdata",
        {{"sql", "SELECT id, IF(id < 11, id, (SELECT id FROM dt_item WHERE qty > 0)) FROM dt_item"},
         {"pagecount", 20}},
        false);
    EXPECT_EQ(r.json(), fail(kLate)) << r.body;
    // A page that ends before the failing row is read whole.
    EXPECT_EQ(byName("map", 10)("dt_late", {{"minQty", 0}}).json()["data"]["list"].size(), 10u);
}

}  // namespace
}  // namespace eq::data::test
