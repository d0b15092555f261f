/*
 * Turns INI and TOML text into the settings records, and works out an executable's folder from its
 * argv0. loadAppIni gets the parsed sections from readIniFile and passes them to mapAppIni, which
 * reads them through SectionReader and the parse functions; loadConfToml reads the bytes of a file
 * and leaves the rest to parseConfToml. Results go straight into the caller's record. A file that
 * cannot be read or parsed comes back as a LoadResult with an error text, while a single value
 * that does not convert turns into zero, false or empty without a message.
 */
#include "config/load.h"

#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef EQ_BASE_PATH
// Must expand to a string literal, because kBasePathRecord joins it to its prefix at compile time.
#define EQ_BASE_PATH ""
#endif

namespace eq::config {
namespace {

// The result is a view into the caller's text and must not outlive it. Only spaces and tabs are
// cut; a text made of nothing else becomes empty, which parseList relies on to drop blank items.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Typed reads from one section. A missing section, a missing key and an unreadable value all end
// as the zero value, so mapAppIni needs no checks of its own. It holds only a pointer, so the
// IniFile must outlive the reader.
class SectionReader final {
public:
    explicit SectionReader(const IniSection* section) : section_(section) {}

    std::string text(const char* key) const {
        const auto* v = find(key);
        return v ? *v : std::string{};
    }
    // "12x" gives 0, just like a missing key, so the caller cannot tell the two apart.
    std::int64_t integer(const char* key) const {
        const auto* v = find(key);
        return v ? parseInteger(*v).value_or(0) : 0;
    }
    // A negative text such as "-1" gives 0, since parseUnsigned accepts no minus sign.
    std::uint64_t unsignedInt(const char* key) const {
        const auto* v = find(key);
        return v ? parseUnsigned(*v).value_or(0) : 0;
    }
    bool boolean(const char* key) const {
        const auto* v = find(key);
        return v ? parseBoolean(*v).value_or(false) : false;
    }
    std::vector<std::string> list(const char* key) const {
        const auto* v = find(key);
        return v ? parseList(*v) : std::vector<std::string>{};
    }

private:
    // The pointer refers into the section's map and holds while that entry exists. Key names must
    // match in letter case.
    const std::string* find(const char* key) const {
        if (!section_) return nullptr;
        const auto it = section_->find(key);
        return it == section_->end() ? nullptr : &it->second;
    }
    const IniSection* section_;
};

// The regular-file test is needed because a folder can also pass X_OK, where the bit means
// permission to enter it. stat follows symbolic links, so a link to a program counts.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// The base folder also stands in the executable as a text of its own, found by its prefix, so
// that scripts/run can tell a build made for a deployment's folder from the demo's without
// starting it (started, such a build would read and serve that deployment's folder).
[[gnu::used]] constexpr char kBasePathRecord[] = "eqserver-base-folder=" EQ_BASE_PATH;

// sizeof counts the prefix's closing zero byte, hence the - 1: 22 - 1 = 21 is the index of the
// first character after "=". The prefix here must stay the same as the one in kBasePathRecord.
std::string buildBasePath() {
    return kBasePathRecord + sizeof("eqserver-base-folder=") - 1;
}

// A name holding "/" skips the PATH search, as in a shell. "./bin/app" started in /srv becomes
// "/srv/./bin/app" and gives "/srv/./bin/"; dot parts are not collapsed.
std::string executableFolder(std::string_view argv0) {
    if (argv0.empty()) return {};
    std::string path(argv0);
    if (path.find('/') == std::string::npos) {
        const char* env = std::getenv("PATH");
        std::string_view dirs = env ? env : "";
        std::string found;
        while (true) {
            const auto colon = dirs.find(':');
            std::string dir(dirs.substr(0, colon));
            // An empty PATH entry stands for the working folder. With PATH unset the loop runs
            // once, on such an entry, and so looks only there.
            if (dir.empty()) dir = ".";
            if (isExecutableFile(dir + "/" + path)) {
                found = dir + "/" + path;
                break;
            }
            // Must come before remove_prefix: npos + 1 wraps to 0, which would cut nothing and
            // search the last entry for ever.
            if (colon == std::string_view::npos) break;
            dirs.remove_prefix(colon + 1);
        }
        if (found.empty()) return {};
        path = std::move(found);
    }
    if (path.front() != '/') {
        // getcwd fails when the folder's path and its closing zero do not fit in 4096 bytes; the
        // result is then empty.
        std::string cwd(4096, '\0');
        if (!::getcwd(cwd.data(), cwd.size())) return {};
        // Drops the unused zero bytes, which would otherwise end up in the middle of the joined
        // path.
        cwd.resize(std::char_traits<char>::length(cwd.c_str()));
        path = cwd + "/" + path;
    }
    // The path is absolute by now, so rfind finds a "/". For "/srv/bin/app" it returns 8, and the
    // first 9 characters are "/srv/bin/".
    return path.substr(0, path.rfind('/') + 1);
}

// from_chars takes a leading "-" but no "+", so the plus is removed first. Blanks are not skipped:
// " 5" is refused.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end test refuses trailing text: "12x" stops at the "x". A number beyond 64 bits, such as
    // 9223372036854775808, sets ec and is refused too, not clamped.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Works like parseInteger, but for 0 to 18446744073709551615; from_chars refuses a minus sign for
// an unsigned type.
std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Only the listed spellings count, so "tRUE" matches neither list and gives nullopt, which
// SectionReader::boolean turns into false.
std::optional<bool> parseBoolean(std::string_view text) {
    for (const char* t :
         {"1", "t", "T", "true", "TRUE", "True", "YES", "yes", "Yes", "y", "ON", "on", "On"}) {
        if (text == t) return true;
    }
    for (const char* f :
         {"0", "f", "F", "false", "FALSE", "False", "NO", "no", "No", "n", "OFF", "off", "Off"}) {
        if (text == f) return false;
    }
    return std::nullopt;
}

// Blank items are dropped, order and duplicates stay: ".jpg, ,.png," gives ".jpg" and ".png".
// There is no quoting, so an item cannot contain a comma.
std::vector<std::string> parseList(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto item = trimBlanks(text.substr(0, comma));
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

// The four records are reset before they are filled, so a second call keeps nothing from the
// first. CurrentPath, ExecutableFolder and conf are left alone.
void mapAppIni(const IniFile& ini, const std::string& currentPath, Settings& out) {
    {
        const SectionReader r(ini.section("app"));
        App& a = out.app;
        a = App{};
        a.JwtSecret = r.text("JwtSecret");
        a.RuntimeRootPath = r.text("RuntimeRootPath");
        a.FileSavePath = r.text("FileSavePath");
        a.FileMaxSize = r.integer("FileMaxSize");
        a.FileAllowType = r.list("FileAllowType");
        a.ImageSavePath = r.text("ImageSavePath");
        // 5 in the file becomes 5 * 1048576 = 5242880 bytes. FileMaxSize above is taken as bytes
        // without conversion.
        a.ImageMaxSize = r.integer("ImageMaxSize") * 1048576;
        a.ThumbnailSavePath = r.text("ThumbnailSavePath");
        a.ThumbnailMaxWidth = r.integer("ThumbnailMaxWidth");
        a.ThumbnailMaxHeight = r.integer("ThumbnailMaxHeight");
        a.LogSavePath = r.text("LogSavePath");
        a.LogSaveName = r.text("LogSaveName");
        a.LogFileExt = r.text("LogFileExt");
        a.TimeFormat = r.text("TimeFormat");
        a.PageSize = r.integer("PageSize");
        a.PrefixUrl = r.text("PrefixUrl");
        a.ImageAllowExts = r.list("ImageAllowExts");
        a.ExportSavePath = r.text("ExportSavePath");
        a.QrCodeSavePath = r.text("QrCodeSavePath");
        a.FontSavePath = r.text("FontSavePath");
    }
    {
        const SectionReader r(ini.section("server"));
        Server& s = out.server;
        s = Server{};
        s.RunMode = r.text("RunMode");
        s.HttpPort = r.integer("HttpPort");
        // The value must be a bare number of seconds: "60" gives 60 s, but "60s" does not parse
        // and gives 0.
        s.ReadTimeout = std::chrono::seconds(r.integer("ReadTimeout"));
        s.WriteTimeout = std::chrono::seconds(r.integer("WriteTimeout"));
        s.NoAuth = r.integer("NoAuth");
        s.Mdns_servicename = r.text("Mdns_servicename");
        s.Mdns_serviceport = r.integer("Mdns_serviceport");
        s.HttpsPort = r.integer("HttpsPort");
        s.Https = r.integer("Https");
        // Joined without a separator, so currentPath must end in "/". A missing key leaves
        // currentPath itself here, not an empty text, and an absolute path in the file gets the
        // prefix too.
        s.CrtPath = currentPath + r.text("CrtPath");
        s.KeyPath = currentPath + r.text("KeyPath");
        s.MailStart = r.text("MailStart");
        s.CronFormula = r.text("CronFormula");
        s.WXworkStart = r.text("WXworkStart");
        s.WXworkAgentid = r.text("WXworkAgentid");
        s.WXworkSecret = r.text("WXworkSecret");
        s.WXworkCorpid = r.text("WXworkCorpid");
        s.WXworkUrl = r.text("WXworkUrl");
        s.ServerName = r.text("ServerName");
        s.DisplayName = r.text("DisplayName");
        s.Description = r.text("Description");
        s.EasName = r.text("EasName");
        s.EasPassword = r.text("EasPassword");
        s.EasUrl = r.text("EasUrl");
        s.EasUrlTem = r.text("EasUrlTem");
        s.EasLoginNamespace = r.text("EasLoginNamespace");
        s.EasScmNamespace = r.text("EasScmNamespace");
        s.EasMasterDataNamespace = r.text("EasMasterDataNamespace");
        s.McsControlUrl = r.text("McsControlUrl");
        s.McsFileUrl = r.text("McsFileUrl");
        s.McsSessionId = r.text("McsSessionId");
        s.McsDeviceId = r.text("McsDeviceId");
        // text() returns "" for a missing key and for a blank value, so both get this fallback.
        if (s.McsDeviceId.empty()) s.McsDeviceId = "apptest2";
        s.McsUserId = r.text("McsUserId");
        if (s.McsUserId.empty()) s.McsUserId = "PC";
        s.McsPassword = r.text("McsPassword");
        s.Env = r.text("Env");
        // From here on a 0 is stored as it is; the defaults that settings.h gives for 0 are not
        // filled in here, so code using these fields has to apply them.
        s.WorkerThreads = r.integer("WorkerThreads");
        s.LoginThreads = r.integer("LoginThreads");
        s.OutsideThreads = r.integer("OutsideThreads");
        s.LoginsPerAddress = r.integer("LoginsPerAddress");
        s.PublicThreads = r.integer("PublicThreads");
        s.PublicQueue = r.integer("PublicQueue");
        s.EventLoops = r.integer("EventLoops");
        s.EventLoopModel = r.text("EventLoopModel");
        s.BodyMaxSize = r.integer("BodyMaxSize");
        s.MaxConnections = r.integer("MaxConnections");
        s.HeaderTimeout = r.integer("HeaderTimeout");
        s.IdleTimeout = r.integer("IdleTimeout");
        s.MaxConnectionsPerAddress = r.integer("MaxConnectionsPerAddress");
        s.FirstByteTimeout = r.integer("FirstByteTimeout");
        s.BodyMemoryMax = r.integer("BodyMemoryMax");
        s.BodyMemoryPerAddress = r.integer("BodyMemoryPerAddress");
        s.BodyMemoryReserve = r.integer("BodyMemoryReserve");
        s.MinReceiveRate = r.integer("MinReceiveRate");
        s.DbWaitTimeout = r.integer("DbWaitTimeout");
        s.TreeMaxDepth = r.integer("TreeMaxDepth");
        s.TreeMaxNodes = r.integer("TreeMaxNodes");
        s.UploadMaxSize = r.integer("UploadMaxSize");
        s.MaxDecodes = r.integer("MaxDecodes");
        s.DecodeQueue = r.integer("DecodeQueue");
        s.JwtIssuer = r.text("JwtIssuer");
        s.CaFile = r.text("CaFile");
        s.MailHost = r.text("MailHost");
        s.WxAppId = r.text("WxAppId");
        s.WxAppSecret = r.text("WxAppSecret");
        s.WxSessionUrl = r.text("WxSessionUrl");
        s.WxTimeout = r.integer("WxTimeout");
        s.RelationTables = r.list("RelationTables");
        s.ErpStopTimeout = r.integer("ErpStopTimeout");
    }
    {
        const SectionReader r(ini.section("database"));
        Database& d = out.database;
        d = Database{};
        d.Type = r.text("Type");
        d.User = r.text("User");
        d.Password = r.text("Password");
        d.Host = r.text("Host");
        d.Name = r.text("Name");
        d.ShowXormlog = r.boolean("ShowXormlog");
        d.ShowGetSqllog = r.boolean("ShowGetSqllog");
        d.CacheApiSql = r.boolean("CacheApiSql");
        d.TablePrefix = r.text("TablePrefix");
        d.Dsn = r.text("Dsn");
    }
    {
        const SectionReader r(ini.section("comm"));
        Comm& c = out.comm;
        c = Comm{};
        c.PortName = r.text("PortName");
        // The unsigned fields turn a negative number into 0, while ParityMode and the two delays
        // keep their sign.
        c.BaudRate = r.unsignedInt("BaudRate");
        c.DataBits = r.unsignedInt("DataBits");
        c.StopBits = r.unsignedInt("StopBits");
        c.ParityMode = r.integer("ParityMode");
        c.RTSCTSFlowControl = r.boolean("RTSCTSFlowControl");
        c.InterCharacterTimeout = r.unsignedInt("InterCharacterTimeout");
        c.MinimumReadSize = r.unsignedInt("MinimumReadSize");
        c.Rs485Enable = r.boolean("Rs485Enable");
        c.Rs485RtsHighDuringSend = r.boolean("Rs485RtsHighDuringSend");
        c.Rs485RtsHighAfterSend = r.boolean("Rs485RtsHighAfterSend");
        c.Rs485RxDuringTx = r.boolean("Rs485RxDuringTx");
        c.Rs485DelayRtsBeforeSend = r.integer("Rs485DelayRtsBeforeSend");
        c.Rs485DelayRtsAfterSend = r.integer("Rs485DelayRtsAfterSend");
    }
}

// CurrentPath is set before the file is read, so it stays set on failure; the four records then
// keep what they held.
LoadResult loadAppIni(const std::string& currentPath, Settings& out) {
    out.CurrentPath = currentPath;
    const auto ini = readIniFile(currentPath + "conf/app.ini");
    if (!ini.file) return {false, ini.error};
    mapAppIni(*ini.file, currentPath, out);
    return {true, {}};
}

LoadResult loadConfToml(const std::string& path, Config& out) {
    // Cleared before opening, so that a failed open or read does not leave values of an earlier
    // load behind.
    out = Config{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {false, "open " + path + ": " + std::strerror(errno)};
    std::ostringstream text;
    // An empty file inserts nothing and sets the fail bit on text, not a read error on in. It then
    // parses as an empty document, so the load succeeds with zero values.
    text << in.rdbuf();
    if (in.bad()) return {false, "open " + path + ": read failed"};
    return parseConfToml(text.str(), path, out);
}

LoadResult parseConfToml(std::string_view source, const std::string& path, Config& out) {
    // Cleared here as well, since this function can be called without loadConfToml. Fields are
    // filled only after the whole text has parsed, so a syntax error leaves them zero.
    out = Config{};
    toml::table doc;
    try {
        doc = toml::parse(source, path);
    } catch (const toml::parse_error& e) {
        std::string what(e.description());
        const auto& src = e.source();
        // The position tests false when the parser has no line to report; the error then goes
        // without one.
        if (src.begin) what += " (line " + std::to_string(src.begin.line) + ")";
        return {false, "open " + path + ": " + what};
    }
    // Indexing a missing table or key gives an empty view and adds nothing to the document, so
    // absent entries and values that are not strings read as "".
    const auto text = [&](const char* table, const char* key) {
        return doc[table][key].value<std::string>().value_or("");
    };
    const auto integer = [&](const char* table, const char* key) {
        return doc[table][key].value<std::int64_t>().value_or(0);
    };
    out.db.DSN = text("db", "dsn");
    out.db.Active = integer("db", "active");
    out.db.Idle = integer("db", "idle");
    out.db.IdleTimeout = integer("db", "idle_timeout");
    out.http.TimeOut = integer("http", "timeout");
    out.http.SapName = text("http", "sapname");
    out.http.SapPwd = text("http", "sappwd");
    out.http.SapUrl = text("http", "sapurl");
    return {true, {}};
}

}  // namespace eq::config
