#pragma once
// "Now" of the report writers: the day a workbook is built for and the year label both come
// from this one source, which tests replace.
#include <chrono>
#include <functional>
#include <string>

namespace eq::reports {

using TimePoint = std::chrono::system_clock::time_point;
using ReportClock = std::function<TimePoint()>;

TimePoint reportNow();
// Replaces the clock (an empty function restores the system clock).
void setReportClock(ReportClock clock);

// YYYY-MM-DD in local time.
std::string localDate(TimePoint t);
// The local year of the moment 24 hours before t.
int yearBefore24h(TimePoint t);

}  // namespace eq::reports
