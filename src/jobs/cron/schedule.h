#pragma once
// Cron expressions of the service's three schedulers, all with seconds first:
//
//   Dialect::Stock   exactly five fields: second minute hour day-of-month month (any weekday)
//   Dialect::Report  five fields as above plus an optional sixth: day of week (0 = Sunday .. 6)
//   Dialect::WXwork  exactly six fields: second minute hour day-of-month month day-of-week
//
// Fields are separated by any number of blanks (spaces or tabs). Each field is a list ("1,5,9")
// of items; an item is "*", a number, or a range "a-b", each optionally followed by a step "/n"
// ("*/15", "10-40/10"; "a/n" means from a to the field's maximum). Names ("MON", "JAN") and
// shorthand descriptors ("@daily") are refused, as is anything out of range. As in the common
// cron form, when both day fields are restricted a day matches when either of them does.
//
//   std::string reason;
//   std::optional<Schedule> s = Schedule::parse("0 1 1 * *", Dialect::Stock, reason);
//   if (!s) ... reason says why the expression was refused
//   std::optional<TimePoint> t = s->next(now);  // first firing strictly after `now`
//
// Times are read in local time as localtime_r gives it, so the TZ variable is honoured.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace eq::jobs::cron {

using TimePoint = std::chrono::system_clock::time_point;

enum class Dialect { Stock, Report, WXwork };

class Schedule final {
public:
    // The schedule, or nullopt with `reason` set to why `spec` was refused.
    static std::optional<Schedule> parse(std::string_view spec, Dialect dialect,
                                         std::string& reason);

    // The first matching whole second strictly after `after`, in local time; nullopt when the
    // schedule matches no time within the next five years (for instance "0 0 0 30 2 *").
    std::optional<TimePoint> next(TimePoint after) const;

private:
    std::uint64_t second_ = 0, minute_ = 0, hour_ = 0, dayOfMonth_ = 0, month_ = 0, dayOfWeek_ = 0;
    bool anyDayOfMonth_ = true, anyDayOfWeek_ = true;

    bool dayMatches(int dayOfMonth, int dayOfWeek) const;
};

}  // namespace eq::jobs::cron
