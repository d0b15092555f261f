/*
 * Converts the recorder's data between JSON, query text, C++ records and local time. from_json()
 * and toJson() carry a command in and out again; filesOf() reads a file-list reply and
 * LastMCsFile() picks the newest entry from it. localText() writes the times that localSeconds()
 * reads back, which lets the client compare a row's start with a file's start in seconds. Nothing
 * here keeps state between calls.
 */
#include "devices/recorder/records.h"

#include <ctime>

#include "http/client.h"

namespace eq::devices::recorder {

json::Json McsPostDataReq::toJson() const {
    json::Json d = json::Json::object();
    d["devId"] = data.devId;
    d["peopleNo"] = data.peopleNo;
    d["workNo"] = data.workNo;
    d["storType"] = data.storType;
    json::Json j = json::Json::object();
    j["method"] = method;
    j["data"] = std::move(d);
    j["token"] = token;
    j["request"] = request;
    j["id"] = id;
    return j;
}

void from_json(const json::Json& j, McsPostDataReq& r) {
    http::field(j, "method", r.method);
    // A missing or null "data" leaves these fields as r already had them, zero or empty for a
    // fresh request.
    if (const json::Json* d = http::findKey(j, "data"); d != nullptr && !d->is_null()) {
        http::field(*d, "devId", r.data.devId);
        http::field(*d, "peopleNo", r.data.peopleNo);
        http::field(*d, "workNo", r.data.workNo);
        http::field(*d, "storType", r.data.storType);
    }
    http::field(j, "token", r.token);
    http::field(j, "request", r.request);
    http::field(j, "id", r.id);
}

std::optional<McsFile> LastMCsFile(const std::vector<McsFile>& files) {
    const McsFile* best = nullptr;
    for (const auto& f : files) {
        // Comparing the texts orders the times as long as they run from year to second in fixed
        // widths: "2024-03-09 23:59:59" sorts before "2024-03-10 00:00:00". An empty startTime
        // loses to any other.
        if (best == nullptr || f.startTime > best->startTime) best = &f;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

std::optional<std::vector<McsFile>> filesOf(std::string_view body) {
    const json::Json j = json::parseOrDiscarded(body);
    if (!j.is_object()) return std::nullopt;
    std::vector<McsFile> out;
    const auto data = j.find("data");
    // An object without a "data" array counts as a reply with no files, unlike the nullopt for a
    // body that is no object.
    if (data == j.end() || !data->is_array()) return out;
    auto text = [](const json::Json& o, const char* key) {
        const auto it = o.find(key);
        // A number is not converted: "workNo": 17 gives an empty text.
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const auto& f : *data) {
        if (!f.is_object()) continue;
        out.push_back({text(f, "path"), text(f, "peopleNo"), text(f, "workNo"),
                       text(f, "startTime"), text(f, "devId")});
    }
    return out;
}

std::string McsFilesRequest::Encode() const {
    const std::pair<const char*, const std::string*> items[] = {{"sessionId", &sessionId},
                                                                {"st", &st},
                                                                {"et", &et},
                                                                {"did", &did},
                                                                {"ft", &ft},
                                                                {"lt", &lt},
                                                                {"key", &key},
                                                                {"page", &page},
                                                                {"pagesize", &pagesize},
                                                                {"wno", &wno}};
    std::string out;
    for (const auto& [name, value] : items) {
        if (!out.empty()) out += '&';
        out += name;
        out += '=';
        // Unset values are sent as well, with nothing after the equals sign, as in
        // key=&page=&pagesize=10.
        out += http::queryEscape(*value);
    }
    return out;
}

std::optional<std::int64_t> localSeconds(std::string_view text) {
    if (text.size() != 19) return std::nullopt;
    // sscanf() needs a terminated string, which a string_view does not promise.
    const std::string s(text);
    std::tm tm{};
    int y, mo, d, h, mi, se;
    char sep;
    // sscanf() alone accepts shorter numbers, so the separators are also checked at their places:
    // "2024-3-05 10:00:00x" yields seven values but has a '0' at index 7.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &se) != 7 ||
        (sep != ' ' && sep != 'T') || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') {
        return std::nullopt;
    }
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    // A negative value lets mktime() work out whether daylight-saving time applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

namespace {
std::string format(std::int64_t seconds, const char* layout) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // The longest layout in use needs 19 characters and the terminator.
    char buf[32];
    std::strftime(buf, sizeof buf, layout, &tm);
    return buf;
}
}  // namespace

std::string localText(std::int64_t seconds) {
    return format(seconds, "%Y-%m-%d %H:%M:%S");
}

std::string localDate(std::int64_t seconds, int days) {
    // Noon of the day moves by whole days across a daylight-saving change as well.
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // The day may leave the month's range, and mktime() carries it over: 2024-03-01 with days -1
    // becomes day 0 of March, which is 2024-02-29.
    tm.tm_mday += days;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return format(static_cast<std::int64_t>(std::mktime(&tm)), "%Y-%m-%d");
}

}  // namespace eq::devices::recorder
