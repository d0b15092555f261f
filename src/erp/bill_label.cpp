/*
 * Builds the text that names a bill in log lines and keeps it per thread, so that functions deep
 * inside a posting can head their lines with it without being passed the bill.
 */
#include "erp/bill_label.h"

#include <utility>

#include "log/log.h"

namespace eq::erp {

namespace {

thread_local std::string current;

}  // namespace

bool namesBill(const json::Json& value) {
    return (value.is_string() && !value.get_ref<const std::string&>().empty()) || value.is_number();
}

std::string billLabel(std::string_view erp, std::string_view kind, const json::Json& code) {
    std::string out(erp);
    out += ' ';
    out += kind;
    out += ' ';
    // With the replace handler a code holding invalid UTF-8 is still written, with substitute
    // characters, where the default handler would throw.
    out += namesBill(code) ? code.dump(-1, ' ', false, json::Json::error_handler_t::replace) : "-";
    return out;
}

std::string billKeyText(const json::Json& code) {
    if (!namesBill(code)) return "-";
    if (code.is_string()) return code.get<std::string>();
    return code.dump();
}

// Nested labels come back in reverse order, since each object holds the one it displaced.
PostingOf::PostingOf(std::string label) : previous_(std::exchange(current, std::move(label))) {}

PostingOf::~PostingOf() {
    current = std::move(previous_);
}

std::string postingPrefix() {
    return current.empty() ? std::string() : current + ": ";
}

std::string labelled(std::string_view text) {
    return postingPrefix() + std::string(text);
}

void postingError(std::string_view text) {
    leveled::error(labelled(text));
}

void postingWarning(std::string_view text) {
    leveled::warn(labelled(text));
}

}  // namespace eq::erp
