/*
 * Supplies request steps as closures that run code before and after next(). keyMapLog has to
 * enclose accessLog: it asks the Context to hold log lines, accessLog adds its line to them on the
 * way out, and keyMapLog appends the key map and writes both. Cors sets its headers before passing
 * on. recovery belongs innermost, so that a fault in a handler is already an answer when control
 * returns to the log steps.
 */
#include "http/middleware.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "json/json.h"
#include "log/safe_text.h"
#include "log/writer.h"

namespace eq::http {

namespace {

std::string latencyText(std::chrono::nanoseconds d) {
    char buf[32];
    const double ns = static_cast<double>(d.count());
    // The unit is the largest one that keeps the number at 1 or more: 999 gives "999ns", 1500
    // gives "1.500µs" and 1234567 gives "1.235ms".
    if (ns < 1e3) {
        std::snprintf(buf, sizeof buf, "%.0fns", ns);
    } else if (ns < 1e6) {
        std::snprintf(buf, sizeof buf, "%.3fµs", ns / 1e3);
    } else if (ns < 1e9) {
        std::snprintf(buf, sizeof buf, "%.3fms", ns / 1e6);
    } else {
        std::snprintf(buf, sizeof buf, "%.3fs", ns / 1e9);
    }
    return buf;
}

}  // namespace

std::string keyMapText(const Context& c) {
    // Pairs are parted by one space, in the order keys() yields them; no keys at all gives
    // "map[]".
    std::string out = "map[";
    bool first = true;
    for (const auto& [k, v] : c.keys()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        out += v;
    }
    out += ']';
    return out;
}

// Encloses the standard access log: the request's standard line comes first, its key-map line
// second, both in one write.
Middleware keyMapLog() {
    return [](Context& c, const Next& next) {
        // Must come before next(): accessLog asks holdsLogLines() on its way out and would
        // otherwise write its line by itself.
        c.holdLogLines();
        next();
        if (c.deferredToBody()) return;
        std::string& lines = c.heldLogLines();
        lines += "   ";
        logging::appendSafeText(lines, keyMapText(c));
        lines += " \n";
        // One text for both lines: the writer never puts another request's line between them.
        logging::writeStdout(std::move(lines));
    };
}

Middleware accessLog() {
    return [](Context& c, const Next& next) {
        // The steady clock measures the latency because a change of the system time cannot disturb
        // it; the wall clock below serves just the printed time.
        const auto start = std::chrono::steady_clock::now();
        next();
        if (c.deferredToBody()) return;
        const auto latency = std::chrono::steady_clock::now() - start;
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y/%m/%d - %H:%M:%S", &tm);
        int status = c.answerStatus();
        // A status of 0 is logged as 200.
        if (status == 0) status = 200;
        // snprintf cuts off whatever exceeds the buffer, such as a very long method. The path is
        // appended to a std::string afterwards, so its length is not bounded here.
        char line[512];
        std::snprintf(line, sizeof line, "[HTTP] %s | %3d | %13s | %15s | %-7s ", when, status,
                      latencyText(latency).c_str(), c.clientAddress().c_str(),
                      logging::safeText(c.method()).c_str());
        // The path as the client sent it, decoded: "%0a" must not end the line early.
        std::string text = std::string(line) + "\"";
        logging::appendSafeText(text, c.path());
        text += "\"\n";
        // Without an enclosing keyMapLog no lines are held, and this step writes its own line.
        if (c.holdsLogLines()) {
            c.heldLogLines() += text;
        } else {
            logging::writeStdout(std::move(text));
        }
    };
}

Middleware Cors() {
    return [](Context& c, const Next& next) {
        if (!c.header("Origin").empty()) {
            c.setHeader("Access-Control-Allow-Origin", "*");
            c.setHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE, UPDATE");
            c.setHeader("Access-Control-Allow-Headers",
                        "Authorization, Content-Length, X-CSRF-Token, id,  Token, name, optname, "
                        "thumbnail, session, X_Requested_With, Accept, Origin, Host, Connection, "
                        "Accept-Encoding, Accept-Language,DNT, X-CustomHeader, Keep-Alive, "
                        "User-Agent, X-Requested-With, If-Modified-Since, Cache-Control, "
                        "Content-Type, Pragma");
            c.setHeader("Access-Control-Expose-Headers",
                        "Content-Length, Access-Control-Allow-Origin, "
                        "Access-Control-Allow-Headers, Cache-Control, Content-Language, "
                        "Content-Type, Expires, Last-Modified, Pragma, FooBar");
            // In seconds: 172800 is 48 hours for which a browser may reuse a preflight answer,
            // unless its own cap is lower.
            c.setHeader("Access-Control-Max-Age", "172800");
            c.setHeader("Access-Control-Allow-Credentials", "false");
            c.set("content-type", "application/json");
        }
        // Stands outside the Origin test, so an OPTIONS request without Origin gets the same
        // answer.
        if (c.method() == "OPTIONS") c.json(200, "Options Request!");
        next();
    };
}

Middleware recovery() {
    return [](Context& c, const Next& next) {
        // An exception that passed this point would skip the code after next() in the enclosing
        // steps, and the request would leave no access line.
        try {
            next();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[Recovery] panic recovered: %s %s: %s\n",
                         logging::safeText(c.method()).c_str(), logging::safeText(c.path()).c_str(),
                         logging::safeText(e.what()).c_str());
            // An answer already given is left as it is; the fault then shows up just on standard
            // error.
            if (!c.answered()) c.status(500);
        } catch (...) {
            // Catches thrown values not derived from std::exception, which have no what() to
            // print.
            std::fprintf(stderr, "[Recovery] panic recovered: %s %s: unknown fault\n",
                         logging::safeText(c.method()).c_str(),
                         logging::safeText(c.path()).c_str());
            if (!c.answered()) c.status(500);
        }
    };
}

}  // namespace eq::http
