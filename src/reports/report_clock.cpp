/*
 * Supplies the current moment from a replaceable function guarded by a mutex, and turns moments
 * into local dates and years.
 */
#include "reports/report_clock.h"

#include <ctime>
#include <mutex>

namespace eq::reports {
namespace {

std::mutex clockMu;
ReportClock& clockFn() {
    static ReportClock fn;
    return fn;
}

std::tm localTm(TimePoint t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

}  // namespace

TimePoint reportNow() {
    ReportClock fn;
    {
        const std::lock_guard lock(clockMu);
        // Copied under the lock but called after its release, so a clock that itself calls
        // setReportClock() does not deadlock.
        fn = clockFn();
    }
    return fn ? fn() : std::chrono::system_clock::now();
}

void setReportClock(ReportClock clock) {
    const std::lock_guard lock(clockMu);
    clockFn() = std::move(clock);
}

std::string localDate(TimePoint t) {
    const std::tm tm = localTm(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

int yearBefore24h(TimePoint t) {
    // 10:00 on 2025-01-01 goes back to 2024-12-31 and gives 2024.
    return localTm(t - std::chrono::hours(24)).tm_year + 1900;
}

}  // namespace eq::reports
