#pragma once
// The three logs of the service:
//  - the dated file log: EQ_INFO(...) / EQ_WARN(...) / EQ_ERROR(...) write one line
//      "[INFO][file.cpp:120]2026/12/17 10:00:00 [value value 3]"
//  - the console log (standard error, each entry headed by date and time): console::line(...)
//  - the levelled plain-text logger: leveled::debug/info/warn/error(...)
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "log/safe_text.h"

namespace eq::logging {

enum class Level { Debug = 0, Info, Warn, Error, Fatal };

// Writes one line to the open log file: handed to the background writer when it runs
// (log/writer.h), else written at once under the file-log lock. Before the file is open the
// line goes to standard error.
void write(Level level, std::string_view file, int line, std::string_view values);

// Appends one value in its default text form, cut and escaped (log/safe_text.h): the values of a
// line are mostly client texts or errors that quote them.
template <class T>
void appendValue(std::string& out, const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        appendSafeText(out, std::string_view(value));
    } else {
        std::ostringstream os;
        os << value;
        appendSafeText(out, os.str());
    }
}

template <class... A>
std::string joinValues(const A&... values) {
    std::string out;
    bool first = true;
    ((out += first ? "" : " ", appendValue(out, values), first = false), ...);
    return out;
}

}  // namespace eq::logging

#define EQ_INFO(...)                                                     \
    ::eq::logging::write(::eq::logging::Level::Info, __FILE__, __LINE__, \
                         ::eq::logging::joinValues(__VA_ARGS__))
#define EQ_WARN(...)                                                     \
    ::eq::logging::write(::eq::logging::Level::Warn, __FILE__, __LINE__, \
                         ::eq::logging::joinValues(__VA_ARGS__))
#define EQ_ERROR(...)                                                     \
    ::eq::logging::write(::eq::logging::Level::Error, __FILE__, __LINE__, \
                         ::eq::logging::joinValues(__VA_ARGS__))

namespace eq::console {
// One console entry on standard error: "YYYY/MM/DD hh:mm:ss message".
void line(std::string_view message);
// Prints "message: error" as one entry and returns that text.
std::string error(std::string_view message, std::string_view errorText);
// The same, then one entry per value (the request's address, a body, a status), each value with
// its control characters escaped.
std::string error(std::string_view message, std::string_view errorText,
                  std::initializer_list<std::string_view> values);
// One line on standard output, handed to the writer of the access log (whole lines, in order
// with them): `label` as written, then `text` cut and escaped as the file log writes a value.
// For the service's own lines that carry a database error or a client's text (an entry name),
// which could otherwise forge access lines.
void stdoutLine(std::string_view label, std::string_view text);
// Prints "<method> error: : <error>" and ends the process with status 1.
[[noreturn]] void fatal(std::string_view method, std::string_view errorText);
}  // namespace eq::console

namespace eq::leveled {
void debug(std::string_view message);
void info(std::string_view message);
void warn(std::string_view message);
void error(std::string_view message);
}  // namespace eq::leveled
