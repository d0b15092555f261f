/*
 * Supplies the current date to the charts and formats dates as text. today() asks the installed
 * source or, without one, the local clock; a mutex guards that shared source.
 */
#include "views/clock.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace eq::views {
namespace {

std::mutex& sourceMutex() {
    static std::mutex mu;
    return mu;
}

// Function-local statics are built on first use, so a call during static initialisation also finds
// them ready.
DateSource& installed() {
    static DateSource source;
    return source;
}

}  // namespace

CivilDate localDate(std::chrono::system_clock::time_point t) {
    const std::time_t time = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&time, &tm);
    // tm counts years from 1900 and months from 0.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

CivilDate today() {
    DateSource source;
    {
        // Only the copy is made under the lock. The source runs after release, so it may itself
        // call setDateSource without deadlock.
        std::lock_guard lock(sourceMutex());
        source = installed();
    }
    return source ? source() : localDate(std::chrono::system_clock::now());
}

void setDateSource(DateSource source) {
    std::lock_guard lock(sourceMutex());
    installed() = std::move(source);
}

std::string yearText(const CivilDate& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", d.year);
    return buf;
}

std::string monthText(const CivilDate& d) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d-%02d", d.year, d.month);
    return buf;
}

std::string dayText(const CivilDate& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

CivilDate oneYearBefore(const CivilDate& d) {
    CivilDate out{d.year - 1, d.month, d.day};
    // 29 February has no counterpart in the year before; its last day stands in for it.
    if (out.month == 2 && out.day == 29) out.day = 28;
    return out;
}

}  // namespace eq::views
