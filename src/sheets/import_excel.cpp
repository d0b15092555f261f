/*
 * Turns sheet rows into calls of one SQL and collects what became of each. importParamList gives
 * the ordered parameter names, and importRows matches them with the header row, builds the
 * arguments in that order and runs the SQL row by row. A failing row is recorded with its cells
 * and message and the loop goes on, so rows before and after it still take effect. ImportOutcome
 * carries the tallies to the JSON answer.
 */
#include "sheets/import_excel.h"

#include <exception>
#include <map>

#include "data/binding.h"
#include "data/dispatch.h"
#include "data/errmsg.h"
#include "log/log.h"

namespace eq::sheets {
namespace {

using json::Json;

// Blanks as the parameter lists of named SQL are trimmed of them.
std::string trimBlanks(const std::string& s) {
    constexpr const char* kBlanks = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(kBlanks);
    // Text of blanks alone becomes empty. Otherwise the slice runs from the first to the last
    // non-blank: " a b " has them at 1 and 3, giving "a b".
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

Json ImportOutcome::toJson(std::size_t notImported) const {
    Json out = {{"result", failed}, {"success", success}, {"err_count", errCount}};
    if (notImported > 0) out["not_imported"] = notImported;
    return out;
}

std::vector<std::string> importParamList(const std::string& importParams) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const auto comma = importParams.find(',', start);
        // For the last item comma is npos, and substr cuts the oversized length to the rest of the
        // text. Empty items are kept, since each one stands for an argument position: "a,,b" gives
        // "a", "", "b" and then the token user.
        items.push_back(importParams.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    items.push_back("jwt_username");
    return items;
}

ImportOutcome importRows(const std::string& sql, const std::vector<std::string>& params,
                         const std::vector<std::vector<std::string>>& rows,
                         const std::string& tokenUser) {
    ImportOutcome out;
    if (rows.empty()) return out;
    const std::vector<std::string>& header = rows.front();
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        Json echo = Json::object();
        std::map<std::string, std::string> values;
        db::Args args;
        for (const std::string& item : params) {
            const std::string name = trimBlanks(item);
            // The value comes from the token, so a sheet column with such a name cannot replace
            // it.
            if (data::isTokenUserParam(name)) {
                args.emplace_back(tokenUser);
                continue;
            }
            // A row may be shorter than the header, hence both bounds. The loop does not stop at a
            // match: of two columns with the same header, the later one wins. The parameter name
            // is trimmed but the header is not, so a header "code " does not match "code".
            for (std::size_t col = 0; col < header.size() && col < row.size(); ++col) {
                if (header[col] != name) continue;
                echo[header[col]] = row[col];
                values[header[col]] = row[col];
            }
            const auto v = values.find(name);
            // A parameter without a cell still pushes a default Value, which keeps the later
            // arguments in their places.
            args.push_back(v == values.end() ? db::Value() : db::Value(v->second));
        }
        echo["input"] = "";
        try {
            const db::PagedResult result = data::getDataBySql(sql, 0, 0, "4", args);
            const Json answer = result.toJson();
            console::line("return:" + json::dump(answer));
            const Json* first =
                result.list.is_array() && !result.list.empty() ? &result.list[0] : nullptr;
            // Stays empty when the SQL gives no row, a row that is not an object, or no text in
            // "msg"; all of these count as failures below.
            std::string msg;
            if (first && first->is_object()) {
                const auto m = first->find("msg");
                if (m != first->end() && m->is_string()) msg = m->get<std::string>();
            }
            if (msg == "success") {
                ++out.success;
                continue;
            }
            echo["error_msg"] = data::geterrmsg(msg);
        } catch (const std::exception& e) {
            console::line(std::string("return:") + e.what());
            echo["error_msg"] = e.what();
        }
        // Reached by failed rows only, so errCount equals the size of failed, and success plus
        // errCount equals the data rows: four rows with one refused give 3 and 1.
        out.failed.push_back(std::move(echo));
        ++out.errCount;
    }
    return out;
}

}  // namespace eq::sheets
