/*
 * Answers a report request by running the one builder registered for the report name. The handler
 * reads the name and the parameters from the request body, the lookup finds the builder in a fixed
 * table, and the builder's JSON goes out as the data of a success envelope. An unknown name is no
 * failure: the client gets the same envelope with null data.
 */
#include "views/report_dispatch.h"

#include <map>

#include "data/binding.h"
#include "http/envelope.h"
#include "http/middleware.h"
#include "log/log.h"
#include "views/charts.h"
#include "views/home_cards.h"

namespace eq::views {

namespace {

using Builder = json::Json (*)(const std::string&, const json::Json&);

// The table is built on the first call and is const afterwards, so concurrent requests can share
// it without a lock. Several names may map to one builder.
const std::map<std::string, Builder, std::less<>>& builders() {
    static const std::map<std::string, Builder, std::less<>> table = {
        {"homepageFeeWX", homepageFee},
        {"homepageFeeElec", homepageFee},
        {"homepageFeeWater", homepageFee},
        {"homepageFeeDiesel", homepageFee},
        {"homepageEqRunstatueListEqclass", homepageEqRunstatue},
        {"homepageEqRunstatueListPasture", homepageEqRunstatue},
        {"homepageEqstatus", homepageEqstatus},
        {"homepagePastureInfor", homepagePastureInfor},
        {"getReportEqCostMonth", geteqCostMonth},
        {"getReportEqCostYear", geteqCostYear},
        {"geteCowAllMonthList", geteCowMonth},
        {"geteCowElecMonthList", geteCowMonth},
        {"geteCowWaterMonthList", geteCowMonth},
        {"geteCowDieselMonthList", geteCowMonth},
        {"geteCowMaintainMonthList", geteCowMonth},
        {"getEqRunSurveyListDay", getEqRunSurveyListDay},
        {"getEqRunSurveyListPasture", getEqRunSurveyListPasture},
        {"geteqclassFeeSum", geteqclassFeeSum},
        {"geteqclassFeeSumPasture", geteqclassFeeSum},
        {"geteqclassSumMonth", geteqclassSumMonth},
        {"geteqclassSumMonthElec", geteqclassSumMonth},
        {"geteqclassSumMonthWater", geteqclassSumMonth},
        {"geteqclassSumMonthDiesel", geteqclassSumMonth},
        // The name without a suffix is the twelve-month chart; the suffixed ones are day charts.
        {"getPastureSumDay", getPastureSumDay1},
        {"getPastureSumDayElec", getPastureSumDay},
        {"getPastureSumDayWater", getPastureSumDay},
        {"getPastureSumDayDiesel", getPastureSumDay},
        {"getPastureSumMonth", getPastureSumMonth},
        {"getPastureSumMonthElec", getPastureSumMonth},
        {"getPastureSumMonthWater", getPastureSumMonth},
        {"getPastureSumMonthDiesel", getPastureSumMonth},
        {"geteCowAllList", geteCow},
        {"geteCowElecList", geteCow},
        {"geteCowWaterList", geteCow},
        {"geteCowDieselList", geteCow},
        {"geteCowMaintainList", geteCow},
        {"getpSumNow", getpSumNow},
        {"getpSumNowElec", getpSumNow},
        {"getpSumNowWater", getpSumNow},
        {"getpSumNowDiesel", getpSumNow},
    };
    return table;
}

}  // namespace

// The builder gets the name as well as the parameters, because one function serves several
// reports: homepageFeeElec and homepageFeeWater both run homepageFee, and this argument tells it
// which one was asked for.
std::optional<json::Json> praseReportform(const std::string& name, const json::Json& parammaps) {
    const auto it = builders().find(name);
    if (it == builders().end()) return std::nullopt;
    return it->second(name, parammaps);
}

void GetReportform(http::Context& c) {
    const json::Json body = data::parseObject(c.body());
    const std::string name = data::memberText(body, "name");
    const auto pm = body.find("parammaps");
    // Anything but an object, such as a missing member or an array, is replaced by an empty
    // object, so a builder called from here can rely on getting an object.
    const json::Json parammaps = pm != body.end() && pm->is_object() ? *pm : json::Json::object();
    EQ_INFO("GetReportform ", http::keyMapText(c), name, data::maskedText(parammaps));

    std::optional<json::Json> result;
    // A body without a name skips the lookup, and the result stays empty just as for an unknown
    // name.
    if (body.contains("name")) result = praseReportform(name, parammaps);
    http::Answer{c}.Response(200, http::code::SUCCESS,
                             result ? std::move(*result) : json::Json(nullptr));
}

}  // namespace eq::views
