// Page numbers and sizes at the ends of the 64-bit range, in every paged read: a page past the
// last row answers the empty page (the total counted, the page facts of the page asked for),
// never a syntax error from an offset that overflowed; a page below the first reads the first.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "harness.h"

namespace eq::data::test {
namespace {

using json::Json;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A value read as an integer, as the form endpoint's field text.
std::string fieldText(const Json& v) {
    // dump() would put quotes round a text, and the smallest page below is given as one.
    return v.is_string() ? v.get<std::string>() : v.dump();
}

TEST(PagingLimits, EveryPagedFormAtTheEnds) {
    // dt_first3 and the SQL text below read the items 1 to 3.
    struct Case final {
        const char* what;
        // offset is a page number counted from 1, not a row offset; pagecount is the number of
        // rows on a page.
        Json offset, pagecount;
        std::vector<int> ids;  // the page's rows
        // pages is total / size rounded up: 3 rows in pages of 2 give 2. With a size of kMax,
        // adding size - 1 before dividing would overflow. pageNum repeats the page asked for,
        // except that a page below 1 becomes 1.
        std::int64_t total, pages, pageNum, pageSize;
    };
    // The first row of a page lies at (page - 1) * size. Page 2 of size kMax starts at kMax, which
    // still fits. Page 2^62 of size 4 would start at 2^64 - 4, which wraps to -4 in signed 64-bit
    // arithmetic, and MySQL refuses a negative offset.
    const Case cases[] = {
        {"the largest page of the largest size", kMax, kMax, {}, 3, 1, kMax, kMax},
        {"page 2 of the largest size: the offset just fits", 2, kMax, {}, 3, 1, 2, kMax},
        {"the largest page of two rows", kMax, 2, {}, 3, 2, kMax, 2},
        {"a page whose offset is one past the range",
         std::int64_t{1} << 62,
         4,
         {},
         3,
         1,
         std::int64_t{1} << 62,
         4},
        {"the largest page of one row: not counted", kMax, 1, {}, 0, 0, kMax, 1},
        {"a page beyond the end", 2, 3, {}, 3, 1, 2, 3},
        {"a negative page reads the first", -3, 20, {1, 2, 3}, 3, 1, 1, 20},
        {"the smallest page reads the first", "-9223372036854775808", 20, {1, 2, 3}, 3, 1, 1, 20},
    };
    struct Form final {
        const char* what;
        // Each reader returns its answer in the shape ok(page), so one comparison serves all
        // forms.
        std::function<Json(const Case&)> read;  // the page as answered
        const char* listKey;
        bool texts;   // values as texts
        bool arrays;  // row arrays with "columnsname"
    };
    const auto byName = [](const char* returntype) {
        return [=](const Case& c) {
            const Reply r =
                H().postJson("/authdata/GetDataByName", {{"name", "dt_first3"},
                                                         {"returntype", returntype},
                                                         {"offset", c.offset},
                                                         {"pagecount", c.pagecount},
                                                         {"parammaps", {{"maxId", 3}}}});
            return r.json();
        };
    };
    const Form forms[] = {
        {"map", byName("map"), "list", true, false},
        {"list", byName("list"), "lists", false, false},
        {"list-list", byName("listlist"), "list", true, true},
        {"several names",
         [](const Case& c) {
             const Json one = {{"name", "dt_first3"},
                               {"offset", c.offset},
                               {"pagecount", c.pagecount},
                               {"parammaps", {{"maxId", 3}}}};
             const Json a =
                 H().post("/authdata/GetDataByNames", Json::array({one}).dump(), H().token())
                     .json();
             // This endpoint files each page under its read's name, so the page is taken out and
             // wrapped again.
             return ok(a["data"]["dt_first3"]);
         },
         "list", false, false},
        {"form fields",
         [](const Case& c) {
             const Json a =
                 H().postForm("/authdata/GetDataByNameForm",
                              "name=dt_first3&maxId=3&page=1&pageNum=" + fieldText(c.offset) +
                                  "&pageSize=" + fieldText(c.pagecount))
                     .json();
             // A failure is passed on unchanged, so the mismatch prints the real answer.
             return a["message"] == "ok" ? ok(a["results"]) : a;
         },
         "list", false, false},
        {"SQL text of the request",
         [](const Case& c) {
             return H()
                 .postJson("/data/getdata",
                           {{"sql", "SELECT id FROM dt_item WHERE id <= 3 ORDER BY id"},
                            {"offset", c.offset},
                            {"pagecount", c.pagecount}},
                           false)
                 .json();
         },
         "list", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Form& f : forms) {
            SCOPED_TRACE(f.what);
            // "lists" holds one array for each column, as in {"id":[1,2,3]}, so a page without
            // rows is an empty object there and an empty array in the other forms.
            Json list = f.listKey == std::string("lists") ? Json::object() : Json::array();
            Json names = Json::array();
            for (int id : c.ids) {
                const Json v = f.texts ? Json(std::to_string(id)) : Json(id);
                if (f.listKey == std::string("lists"))
                    list["id"].push_back(v);
                else if (f.arrays)
                    list.push_back(Json::array({v}));
                else
                    list.push_back(Json{{"id", v}});
            }
            // Column names are expected only with rows: past the end, columnsname is an empty
            // array.
            if (!c.ids.empty()) names.push_back("id");
            Json page = {{f.listKey, list}};
            if (f.arrays) page["columnsname"] = names;
            page["total"] = c.total;
            page["code"] = 0;
            page["message"] = "ok";
            page["pages"] = c.pages;
            page["pageNum"] = c.pageNum;
            page["pageSize"] = c.pageSize;
            // The whole answer is compared, so an extra or missing key fails as well as a wrong
            // value.
            EXPECT_EQ(f.read(c), ok(page));
        }
    }
}

}  // namespace
}  // namespace eq::data::test
