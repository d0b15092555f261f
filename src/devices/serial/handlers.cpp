/*
 * Answers the two serial routes. Each one parses its path parameters, polls the tag through the
 * active worker, and hands the reply's hex text to the store, whose result becomes the answer. A
 * step that fails has already answered the request, so the handler just returns. The calling
 * thread is blocked while the worker waits for the receiver.
 */
#include "devices/serial/handlers.h"

#include <charconv>
#include <string>

#include "devices/serial/store.h"
#include "devices/serial/worker.h"
#include "http/envelope.h"

namespace eq::devices::serial {
namespace {

constexpr const char* kTimedOut = "超时";

struct Param final {
    const char* name;
    bool signedOk;
};

// Reads the named path parameters in order; on the first bad one answers "请求参数错误" with
// its name and returns false (no poll is sent).
template <std::size_t N>
bool readParams(http::Context& c, const Param (&params)[N], std::int64_t (&out)[N]) {
    // Both arrays share N, so the values come out in the order of the parameter list and a size
    // mismatch does not compile.
    for (std::size_t i = 0; i < N; ++i) {
        const auto v = decimalParam(c.param(params[i].name), params[i].signedOk);
        if (!v) {
            http::Answer{c}.Response(200, http::code::INVALID_PARAMS, params[i].name);
            return false;
        }
        out[i] = *v;
    }
    return true;
}

// The reply frame of the tag, or nullopt after answering "超时".
std::optional<std::string> poll(http::Context& c, std::int64_t tagId) {
    // This shared pointer keeps the worker alive through the request, even if the active one is
    // replaced meanwhile. Having no worker gives the same answer as a timeout.
    auto worker = activeWorker();
    std::optional<std::string> reply;
    if (worker) reply = worker->request(static_cast<std::uint64_t>(tagId));
    if (!reply) http::Answer{c}.Response(200, http::code::ERROR, kTimedOut);
    return reply;
}

void answer(http::Context& c, SaveResult r) {
    http::Answer{c}.Response(200, r.ok ? http::code::SUCCESS : http::code::ERROR,
                             std::move(r.data));
}

}  // namespace

std::optional<std::int64_t> decimalParam(std::string_view text, bool signedOk) {
    // std::from_chars takes a minus sign but no plus, so the plus is removed here. Without the
    // check after it, "+-5" would be read as -5.
    if (signedOk && !text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty() || (!signedOk && text.front() == '-')) return std::nullopt;
    std::int64_t n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    // The end pointer must reach the end of the text, or "12a" would pass as 12; a number beyond
    // 64 bits sets the error code.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return n;
}

void ProcessHttp(http::Context& c) {
    static constexpr Param kParams[] = {{"id", false}, {"x", true}, {"y", true}};
    std::int64_t v[3];
    if (!readParams(c, kParams, v)) return;
    const auto reply = poll(c, v[0]);
    if (!reply) return;
    answer(c, saveData(*reply, v[1], v[2]));
}

void ProcessHttpCPS(http::Context& c) {
    static constexpr Param kParams[] = {{"id", false}, {"limit", false}};
    std::int64_t v[2];
    if (!readParams(c, kParams, v)) return;
    const auto reply = poll(c, v[0]);
    if (!reply) return;
    answer(c, savePointData(*reply, v[1]));
}

}  // namespace eq::devices::serial
