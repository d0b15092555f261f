#pragma once
// The calendar date the charts measure "today", the current month and the current year by:
// the process's local date, or a fixed one that tests install.
#include <chrono>
#include <functional>
#include <string>

namespace eq::views {

struct CivilDate final {
    int year = 1970;
    int month = 1;
    int day = 1;
};

using DateSource = std::function<CivilDate()>;

// Today's local date (or the installed source's).
CivilDate today();
// The calendar date of a point in time in the process's zone (TZ, else the system's).
CivilDate localDate(std::chrono::system_clock::time_point t);
// Installs a date source; an empty one restores the local clock.
void setDateSource(DateSource source);

// YYYY, YYYY-MM and YYYY-MM-DD.
std::string yearText(const CivilDate& d);
std::string monthText(const CivilDate& d);
std::string dayText(const CivilDate& d);

// The same month and day one year earlier; 29 February becomes 28 February.
CivilDate oneYearBefore(const CivilDate& d);

}  // namespace eq::views
