#pragma once
// How the numbers of a workbook become cell texts: number formats classified as plain, date
// or time, and the texts made from a stored number under each kind.
#include <string>
#include <string_view>

namespace eq::sheets {

enum class NumberKind { Plain, Date, Time };

// The kind of a number format, by its built-in id or, for custom formats, by its code.
NumberKind classifyNumberFormat(int numFmtId, std::string_view formatCode);

// The shortest plain decimal that reads back as the same double ("3.5", "45000", "0.0000001");
// a text that is not a number comes back unchanged.
std::string numberText(std::string_view stored);

// The text of a stored number shown under a date or time format: "YYYY-MM-DD",
// "YYYY-MM-DD hh:mm:ss" when the time is not midnight, "hh:mm:ss" for time formats.
// A serial that is no valid date (negative, not a number) falls back to numberText.
std::string dateTimeText(std::string_view stored, NumberKind kind, bool date1904);

// Decodes the "_xHHHH_" escapes of workbook strings into UTF-8.
std::string decodeEscapes(std::string_view text);

}  // namespace eq::sheets
