#pragma once
// Date layouts written as a reference date, as existing deployments' files do: the reference
// time is Mon Jan 2 15:04:05 2006 in zone -0700 (MST). "20060102" prints the year, month and
// day as eight digits; "2006-01-02 15:04:05" a full date and time.
// Tokens: 2006 06 01 1 Jan January 02 2 _2 002 15 03 3 04 4 05 5 PM pm Mon Monday MST -0700
// -07:00 -07; every other character is printed as it is.
#include <ctime>
#include <string>
#include <string_view>

namespace eq::logging {

std::string formatTimeLayout(std::string_view layout, const std::tm& tm);

}  // namespace eq::logging
