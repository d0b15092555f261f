/*
 * Turns the text form of a MySQL connection setting into a Dsn that a Connection can be built
 * from. The text is cut at its last slash: the part before it gives credentials, protocol and
 * address, the part after it the database name and the options. Only the database name and option
 * values pass through URL decoding, and option values then go to the bool and duration parsers.
 * Malformed input ends in an Error, while parts left out keep the defaults of Dsn.
 */
#include "db/dsn.h"

#include <cctype>
#include <cstdlib>

#include "db/error.h"

namespace eq::db {
namespace {

// Decodes in one pass, so a decoded character is never decoded again: "%2541" becomes "%41", not
// "A".
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both hex digits must lie inside the text; "%4" at the end is refused here, before
            // s[i + 2] could be read out of bounds. The casts matter because isxdigit() is
            // undefined for negative char values.
            if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
                throw Error("invalid DSN: invalid URL escape \"" + std::string(s.substr(i, 3)) +
                            "\"");
            }
            out.push_back(static_cast<char>(
                std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The spellings are matched exactly, so "yes" or "tRUE" throws. The key serves only the error
// message.
bool parseBool(const std::string& key, const std::string& v) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False")
        return false;
    throw Error("invalid bool value: " + v + " (" + key + ")");
}

// Durations such as "10s", "500ms", "1m30s"; rounded up to whole seconds.
std::chrono::seconds parseDuration(const std::string& key, const std::string& v) {
    // Each turn of the loop reads one number with its unit and adds it in seconds: "1m30s" gives
    // 60 + 30 = 90. A number without a unit is refused, except for a lone "0".
    double total = 0;
    std::size_t i = 0;
    if (v.empty()) throw Error("invalid duration \"" + v + "\" (" + key + ")");
    while (i < v.size()) {
        std::size_t start = i;
        while (i < v.size() && (std::isdigit(static_cast<unsigned char>(v[i])) || v[i] == '.')) ++i;
        if (start == i) throw Error("invalid duration \"" + v + "\" (" + key + ")");
        double num = std::strtod(v.substr(start, i - start).c_str(), nullptr);
        std::size_t us = i;
        while (i < v.size() && std::isalpha(static_cast<unsigned char>(v[i]))) ++i;
        std::string unit = v.substr(us, i - us);
        if (unit == "ns")
            total += num / 1e9;
        else if (unit == "us" || unit == "µs")
            total += num / 1e6;
        else if (unit == "ms")
            total += num / 1e3;
        else if (unit == "s")
            total += num;
        else if (unit == "m")
            total += num * 60;
        else if (unit == "h")
            total += num * 3600;
        else if (unit.empty() && num == 0 && v.size() == 1)
            total += 0;
        else
            throw Error("invalid duration \"" + v + "\" (" + key + ")");
    }
    // The longest duration a connection text can hold (2^63 - 1 ns, about 292 years); longer
    // ones are refused rather than wrapped into a short or negative time.
    constexpr double kMaxSeconds = 9223372036.854775807;
    // The test comes before the cast because converting a double outside the range of long long is
    // undefined. Written as a negation, it would refuse NaN as well as infinity.
    if (!(total <= kMaxSeconds)) throw Error("invalid duration \"" + v + "\" (" + key + ")");
    // The cast drops the fraction and the next line adds it back as a full second: "500ms" is 0.5,
    // cut to 0, raised to 1. A short timeout thus never turns into zero.
    auto secs = static_cast<long long>(total);
    if (static_cast<double>(secs) < total) ++secs;
    return std::chrono::seconds(secs);
}

}  // namespace

Dsn parseDsn(std::string_view text) {
    Dsn d;
    // Searching from the end lets a password or a socket path contain slashes. In return, a slash
    // in the database name or an option value has to be written as %2F.
    std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) {
        // An empty text is valid and yields the defaults.
        if (!text.empty())
            throw Error("invalid DSN: missing the slash separating the database name");
        return d;
    }
    std::string_view head = text.substr(0, slash);
    std::string_view tail = text.substr(slash + 1);

    // [user[:password]@][protocol[(address)]]
    std::size_t at = head.rfind('@');
    // The last @ ends the credentials, so a password may contain that character.
    std::string_view addrPart = head;
    if (at != std::string_view::npos) {
        std::string_view cred = head.substr(0, at);
        // The first colon splits user from password: later ones belong to the password, and a user
        // name cannot hold one. Both are taken literally, without URL decoding.
        std::size_t colon = cred.find(':');
        if (colon == std::string_view::npos) {
            d.user = std::string(cred);
        } else {
            d.user = std::string(cred.substr(0, colon));
            d.password = std::string(cred.substr(colon + 1));
        }
        addrPart = head.substr(at + 1);
    }
    if (!addrPart.empty()) {
        std::size_t open = addrPart.find('(');
        std::string_view proto = addrPart.substr(0, open);
        std::string addr;
        if (open != std::string_view::npos) {
            if (addrPart.back() != ')')
                throw Error("invalid DSN: network address not terminated (missing closing brace)");
            // Drops the two parentheses: "tcp(db:3306)" has 12 characters with open at 3, leaving
            // 12 - 3 - 2 = 7, "db:3306". The check above guarantees a closing parenthesis, so the
            // length cannot wrap below zero.
            addr = std::string(addrPart.substr(open + 1, addrPart.size() - open - 2));
        }
        if (proto == "tcp" || proto.empty()) {
            if (!addr.empty()) {
                // The last colon starts the port, so "[::1]:3306" splits into "[::1]" and "3306";
                // the brackets are removed further down.
                std::size_t colon = addr.rfind(':');
                if (colon == std::string::npos) {
                    d.host = addr;
                } else {
                    d.host = addr.substr(0, colon);
                    std::string port = addr.substr(colon + 1);
                    char* end = nullptr;
                    long p = std::strtol(port.c_str(), &end, 10);
                    if (port.empty() || *end != '\0' || p <= 0 || p > 65535)
                        throw Error("invalid DSN: invalid port \"" + port + "\"");
                    d.port = static_cast<unsigned>(p);
                }
                if (d.host.size() >= 2 && d.host.front() == '[' && d.host.back() == ']')
                    d.host = d.host.substr(1, d.host.size() - 2);
                // An address such as ":3307" sets only the port and means the local machine.
                if (d.host.empty()) d.host = "127.0.0.1";
            }
        } else if (proto == "unix") {
            d.socket = addr.empty() ? "/tmp/mysql.sock" : addr;
        } else {
            throw Error("unknown network " + std::string(proto));
        }
    }

    std::size_t q = tail.find('?');
    d.database = unescape(tail.substr(0, q));
    if (q == std::string_view::npos) return d;
    std::string_view opts = tail.substr(q + 1);
    while (!opts.empty()) {
        std::size_t amp = opts.find('&');
        std::string_view kv = opts.substr(0, amp);
        // Advances before any check, so the continue for an empty piece, as in "a=1&&b=2", cannot
        // loop forever.
        opts = amp == std::string_view::npos ? std::string_view{} : opts.substr(amp + 1);
        if (kv.empty()) continue;
        std::size_t eq = kv.find('=');
        if (eq == std::string_view::npos)
            throw Error("invalid DSN: did you forget to escape a param value?");
        std::string key(kv.substr(0, eq));
        // Decoding happens after the split, so an escaped %26 or %3D stays part of the value. The
        // key is compared undecoded, and a repeated option overwrites the earlier one.
        std::string value = unescape(kv.substr(eq + 1));
        if (key == "charset") {
            // Only the first entry of a list is kept: "utf8mb4,utf8" gives "utf8mb4".
            std::size_t comma = value.find(',');
            d.charset = value.substr(0, comma);
        } else if (key == "parseTime") {
            d.parseTime = parseBool(key, value);
        } else if (key == "loc") {
            if (value == "Local")
                d.localTime = true;
            else if (value == "UTC" || value.empty())
                d.localTime = false;
            else
                throw Error("unknown time zone " + value);
        } else if (key == "timeout") {
            d.connectTimeout = parseDuration(key, value);
        } else if (key == "readTimeout") {
            d.readTimeout = parseDuration(key, value);
        } else if (key == "writeTimeout") {
            d.writeTimeout = parseDuration(key, value);
        }
        // Other options are accepted and have no effect here.
    }
    return d;
}

}  // namespace eq::db
