#pragma once
// The settings of conf/app.ini (sections app, server, database, comm) and conf/conf.toml
// (tables db, http). Written once at start-up, read-only afterwards.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace eq::config {

struct App final {
    std::string JwtSecret;
    std::string RuntimeRootPath;
    std::string FileSavePath;
    std::int64_t FileMaxSize = 0;  // bytes
    std::vector<std::string> FileAllowType;
    std::string ImageSavePath;
    std::int64_t ImageMaxSize = 0;  // written in MiB, held in bytes
    std::string ThumbnailSavePath;
    std::int64_t ThumbnailMaxWidth = 0;
    std::int64_t ThumbnailMaxHeight = 0;
    std::string LogSavePath;
    std::string LogSaveName;
    std::string LogFileExt;
    std::string TimeFormat;  // reference-date layout, e.g. "20060102"
    // Accepted and read by nothing.
    std::int64_t PageSize = 0;
    std::string PrefixUrl;
    std::vector<std::string> ImageAllowExts;
    std::string ExportSavePath;
    std::string QrCodeSavePath;
    std::string FontSavePath;
};

struct Server final {
    std::string RunMode;
    std::int64_t HttpPort = 0;
    std::chrono::seconds ReadTimeout{0};
    std::chrono::seconds WriteTimeout{0};
    std::int64_t NoAuth = 0;
    std::string Mdns_servicename;
    std::int64_t Mdns_serviceport = 0;
    std::int64_t HttpsPort = 0;
    std::int64_t Https = 0;
    std::string CrtPath;  // CurrentPath put in front at load
    std::string KeyPath;  // CurrentPath put in front at load
    std::string MailStart;
    std::string CronFormula;
    std::string WXworkStart;
    std::string WXworkAgentid;
    std::string WXworkSecret;
    std::string WXworkCorpid;
    std::string WXworkUrl;  // WeChat Work server; empty = https://qyapi.weixin.qq.com
    std::string ServerName;
    std::string DisplayName;
    std::string Description;
    std::string EasName;
    std::string EasPassword;
    std::string EasUrl;
    std::string EasUrlTem;
    std::string EasLoginNamespace;
    std::string EasScmNamespace;
    std::string EasMasterDataNamespace;
    std::string McsControlUrl;
    std::string McsFileUrl;
    std::string McsSessionId;
    std::string McsDeviceId;
    std::string McsUserId;
    std::string McsPassword;
    std::string Env;  // accepted, read by nothing
    // Settings of this implementation (same section).
    std::int64_t WorkerThreads = 0;  // blocking pool of long-running routes; 0 = 64
    // Thread shares of their own for password checks and for waits on peers, remote hosts and
    // devices; 0 = half the CPUs (at least 1) and 16.
    std::int64_t LoginThreads = 0;
    std::int64_t OutsideThreads = 0;
    // Logins of one client address waiting or running at once; 0 = 8.
    std::int64_t LoginsPerAddress = 0;
    // The share of the device and WeChat routes (no login): threads (0 = 4) and requests that
    // may wait for one (0 = 32).
    std::int64_t PublicThreads = 0;
    std::int64_t PublicQueue = 0;
    std::int64_t EventLoops = 0;  // HTTP event-loop threads; 0 = number of CPUs (at least 2)
    // HTTP loop model: "shared" makes the loop threads share one loop; else one loop each.
    std::string EventLoopModel;
    std::int64_t BodyMaxSize = 0;  // JSON and form bodies, bytes; 0 = 1 MiB
    // Open HTTP(S) connections per listener; 0 = as many as the open-file limit carries.
    std::int64_t MaxConnections = 0;
    std::int64_t HeaderTimeout = 0;  // seconds for a request head; 0 = 30
    std::int64_t IdleTimeout = 0;    // seconds a kept-alive connection may idle; 0 = 60
    // Connections from one client address; 0 = 256.
    std::int64_t MaxConnectionsPerAddress = 0;
    std::int64_t FirstByteTimeout = 0;  // seconds for a new connection's first byte; 0 = 10
    std::int64_t BodyMemoryMax = 0;     // bytes request bodies being read may hold; 0 = 256 MiB
    // Of BodyMemoryMax: the most one client address may hold (0 = a quarter) and what only
    // bodies of 64 KiB or less may take (0 = an eighth).
    std::int64_t BodyMemoryPerAddress = 0;
    std::int64_t BodyMemoryReserve = 0;
    // Bytes per second a request head or body must keep up on average once it has had
    // FirstByteTimeout to get going; 0 = 256.
    std::int64_t MinReceiveRate = 0;
    std::int64_t DbWaitTimeout = 0;  // seconds to wait for a pool connection; 0 = 10
    std::int64_t TreeMaxDepth = 0;   // tree query depth limit; 0 = 32
    std::int64_t TreeMaxNodes = 0;   // tree query rows expanded per request; 0 = 100,000
    std::int64_t UploadMaxSize = 0;  // Excel import upload limit in bytes; 0 = 20 MiB
    // Thumbnails and Excel imports decoded at once; 0 = 2.
    std::int64_t MaxDecodes = 0;
    // Uploads that may wait for a decode slot (one address at most half); 0 = 32.
    std::int64_t DecodeQueue = 0;
    std::string JwtIssuer;  // token issuer; empty = "eqserver"
    std::string CaFile;     // extra CA file for outgoing HTTPS (and the mail server)
    std::string MailHost;   // report mail server: host or host:port (587)
    std::string WxAppId;    // mini-program login-code lookup
    std::string WxAppSecret;
    std::string WxSessionUrl;    // empty = https://api.weixin.qq.com/sns/jscode2session
    std::int64_t WxTimeout = 0;  // seconds; 0 = 30
    // The only tables UpdateDataRelation may write; empty = any plain identifier but the
    // named-SQL catalogue and the account table, which it never writes.
    std::vector<std::string> RelationTables;
    // Seconds the queued ERP postings may take to drain at a stop; 0 = 20.
    std::int64_t ErpStopTimeout = 0;
};

struct Database final {
    std::string Type;
    std::string User;
    std::string Password;
    std::string Host;
    std::string Name;
    bool ShowXormlog = false;
    bool ShowGetSqllog = false;
    bool CacheApiSql = false;
    std::string TablePrefix;
    std::string Dsn;
};

struct Comm final {
    std::string PortName;
    std::uint64_t BaudRate = 0;
    std::uint64_t DataBits = 0;
    std::uint64_t StopBits = 0;
    std::int64_t ParityMode = 0;
    bool RTSCTSFlowControl = false;
    std::uint64_t InterCharacterTimeout = 0;
    std::uint64_t MinimumReadSize = 0;
    bool Rs485Enable = false;
    bool Rs485RtsHighDuringSend = false;
    bool Rs485RtsHighAfterSend = false;
    bool Rs485RxDuringTx = false;
    std::int64_t Rs485DelayRtsBeforeSend = 0;
    std::int64_t Rs485DelayRtsAfterSend = 0;
};

// conf/conf.toml
struct MySQLConfig final {
    std::string DSN;                                     // key "dsn"
    std::int64_t Active = 0, Idle = 0, IdleTimeout = 0;  // accepted, read by nothing
};
struct HttpConfig final {
    std::int64_t TimeOut = 0;  // key "timeout", whole seconds
    std::string SapName;
    std::string SapPwd;
    std::string SapUrl;
};
struct Config final {
    MySQLConfig db;
    HttpConfig http;
};

// The records as loaded at start-up. Tests may fill them directly.
struct Settings final {
    std::string CurrentPath;       // base folder, ends in "/" (or empty)
    std::string ExecutableFolder;  // folder of the running executable, ends in "/" (or empty)
    App app;
    Server server;
    Database database;
    Comm comm;
    Config conf;
};

// Time-out of outgoing HTTP requests: `timeout` of table http, 30 seconds when it is 0 or
// missing (a call must never hang for ever).
std::chrono::seconds outgoingHttpTimeout(const HttpConfig& http);

// The process-wide settings; set once by start-up before any other thread runs.
const Settings& settings();
void setSettings(Settings s);

}  // namespace eq::config
