#pragma once
// The chart builders of the statistics pages. Each takes the report name and the request's
// parammaps and gives the builder result, or null when it builds no chart.
#include <string>

#include "json/json.h"

namespace eq::views {

json::Json geteqCostMonth(const std::string& name, const json::Json& parammaps);
json::Json geteqCostYear(const std::string& name, const json::Json& parammaps);
json::Json geteCowMonth(const std::string& name, const json::Json& parammaps);
json::Json getEqRunSurveyListDay(const std::string& name, const json::Json& parammaps);
json::Json getEqRunSurveyListPasture(const std::string& name, const json::Json& parammaps);
json::Json geteqclassFeeSum(const std::string& name, const json::Json& parammaps);
json::Json geteqclassSumMonth(const std::string& name, const json::Json& parammaps);
json::Json getPastureSumDay(const std::string& name, const json::Json& parammaps);
json::Json getPastureSumDay1(const std::string& name, const json::Json& parammaps);
json::Json getPastureSumMonth(const std::string& name, const json::Json& parammaps);
json::Json geteCow(const std::string& name, const json::Json& parammaps);
json::Json getpSumNow(const std::string& name, const json::Json& parammaps);

// The end dates that bound the per-pasture sums of the year Y: the current year runs to today
// (the year before to the same day a year earlier); any other year to its last day, and the
// year before it to the last day of that year.
struct EndDates final {
    std::string current;
    std::string previous;
};
EndDates endDates(const std::string& year);

}  // namespace eq::views
