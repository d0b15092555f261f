/*
 * Builds the JSON of the cards by running a named SQL statement and reshaping its rows into lists
 * under data1, data2 and so on, which are handed to flatResult. Where a card needs them, the
 * pasture name and the type come from the request parameters; the type is not used in a query but
 * returned in the reply. The number of bound arguments differs between the builders and has to fit
 * the named statement.
 */
#include "views/home_cards.h"

#include <map>

#include "db/error.h"
#include "db/handles.h"
#include "db/rows.h"
#include "log/log.h"
#include "views/report_rows.h"

namespace eq::views {

json::Json homepageFee(const std::string& name, const json::Json& parammaps) {
    const std::string pastureName = param(parammaps, "pastureName");
    Rows rows;
    try {
        const db::SqlEntry entry = db::catalog().GetSqlByNameDB(name);
        if (entry.found()) {
            // The pasture name is bound ten times, so the named SQL has to take ten parameters
            // that all mean the pasture.
            db::Args args(10, db::Value(pastureName));
            rows = db::MapStrList(db::dbs(), entry.sql, args);
        }
    } catch (const db::Error& e) {
        // A database error is only logged; the card is still answered, built from an empty row as
        // if nothing had been found.
        console::line(std::string("homepageFee queryx: ") + e.what());
    }
    // The card shows one figure per value: the last row's.
    db::TextRow last;
    if (!rows.empty()) last = rows.back();
    auto one = [](const std::string& text) { return json::Json::array({text}); };
    return flatResult({{"data1", one(param(parammaps, "type"))},
                       {"data2", one(db::textOf(last, "monthBudget"))},
                       {"data3", one(db::textOf(last, "sumPrice"))},
                       {"data4", one(db::textOf(last, "monthBudgetL"))},
                       {"data5", one(db::textOf(last, "sumPriceL"))},
                       {"data6", one(db::textOf(last, "monthBudget"))},
                       {"data7", one(db::textOf(last, "sumPrice"))},
                       {"data8", one(db::textOf(last, "cowS"))}});
}

json::Json homepageEqRunstatue(const std::string& name, const json::Json& parammaps) {
    const Rows rows = reportRows(name, {param(parammaps, "pastureName")});
    return flatResult({{"data1", textList(columnOf(rows, "name"))},
                       {"data2", textList(columnOf(rows, "rate"))},
                       {"data3", json::Json::array({param(parammaps, "type")})}});
}

json::Json homepageEqstatus(const std::string& name, const json::Json& parammaps) {
    const std::string pastureName = param(parammaps, "pastureName");
    // This statement takes two parameters, both the pasture name.
    const Rows rows = reportRows(name, {pastureName, pastureName});
    return flatResult({{"data1", textList(columnOf(rows, "status"))},
                       {"data2", textList(columnOf(rows, "cou"))}});
}

json::Json homepagePastureInfor(const std::string& name, const json::Json&) {
    const Rows rows = reportRows(name, {});
    // A later row of the same name replaces the earlier one's position.
    std::map<std::string, json::Json> positions;
    // This list gets an entry per row, positions one per name: two rows called A give one A in
    // data1, with the second row's coordinates, and two in data2.
    json::Json named = json::Json::array();
    for (const db::TextRow& row : rows) {
        const std::string& pasture = db::textOf(row, "name");
        positions[pasture] =
            json::Json::array({db::textOf(row, "longitude"), db::textOf(row, "latitude")});
        named.push_back(json::Json{{"name", pasture}, {"value", pasture}});
    }
    json::Json map = json::Json::object();
    for (auto& [k, v] : positions) map[k] = std::move(v);
    return flatResult({{"data1", json::Json::array({map})}, {"data2", named}});
}

}  // namespace eq::views
