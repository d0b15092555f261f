#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "log/log.h"
#include "log/writer.h"

namespace eq {
namespace {

std::string head(std::string_view level) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string s = buf;
    if (!level.empty()) {
        s += "[";
        s += level;
        s += "] ";
    }
    return s;
}

void emit(std::string text) {
    if (text.empty() || text.back() != '\n') text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

namespace console {

void line(std::string_view message) {
    emit(head({}) + std::string(message));
}

std::string error(std::string_view message, std::string_view errorText) {
    std::string text = std::string(message) + ": " + std::string(errorText);
    line(text);
    return text;
}

namespace {

// A value from a peer is printed whole, but on its own entry: control characters are shown
// escaped so that it cannot break into lines that look like entries of their own.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string error(std::string_view message, std::string_view errorText,
                  std::initializer_list<std::string_view> values) {
    std::string text = std::string(message) + ": " + printable(errorText);
    // One write for all the entries: the lines of two failures at the same time do not mix.
    std::string entries = head({}) + text + "\n";
    for (const auto value : values) entries += head({}) + printable(value) + "\n";
    emit(std::move(entries));
    return text;
}

void stdoutLine(std::string_view label, std::string_view text) {
    std::string out(label);
    logging::appendSafeText(out, text);
    out += '\n';
    logging::writeStdout(std::move(out));
}

void fatal(std::string_view method, std::string_view errorText) {
    logging::stopWriter();  // the lines queued so far are written before the process ends
    line(std::string(method) + " error: : " + std::string(errorText));
    std::exit(1);
}

}  // namespace console

namespace leveled {

// Plain text without colours, every level printed: "YYYY/MM/DD hh:mm:ss [LEVEL] message".
void debug(std::string_view message) {
    emit(head("DEBUG") + std::string(message));
}
void info(std::string_view message) {
    emit(head("INFO") + std::string(message));
}
void warn(std::string_view message) {
    emit(head("WARN") + std::string(message));
}
void error(std::string_view message) {
    emit(head("ERROR") + std::string(message));
}

}  // namespace leveled
}  // namespace eq
