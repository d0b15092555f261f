#pragma once
// A local stand-in for an outside server: a cpp-httplib server on 127.0.0.1 with a free port
// chosen at run time, plain HTTP or HTTPS (with a self-signed certificate for 127.0.0.1 made by
// `openssl` in a temporary folder), recording every request it receives.
#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace eq::test {

struct RecordedRequest final {
    std::string method;
    std::string path;    // decoded path
    std::string target;  // path and query as sent
    std::string body;
    httplib::Headers headers;
    httplib::Params params;                             // query (and url-encoded form) values
    std::string header(const std::string& name) const;  // case-insensitive
};

class StandInServer final {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // https: serve TLS with a fresh self-signed certificate (see caFile()).
    explicit StandInServer(bool https = false);
    ~StandInServer();  // stops and joins
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    // Register before start(); pattern is a cpp-httplib regular expression of the path.
    void on(const std::string& method, const std::string& pattern, Handler handler);
    // Binds 127.0.0.1 on a free port and serves in a thread of its own.
    void start();
    void stop();

    int port() const { return port_; }
    std::string baseUrl() const;  // "http(s)://127.0.0.1:<port>"
    // The PEM certificate of the HTTPS stand-in (trust it as a CA); "" for plain HTTP.
    const std::string& caFile() const { return certFile_; }

    std::vector<RecordedRequest> requests() const;
    void clearRequests();

    httplib::Server& server() { return *server_; }

private:
    void record(const httplib::Request& req);

    std::string dir_;
    std::string certFile_;
    std::string keyFile_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<RecordedRequest> requests_;
};

// Makes a self-signed certificate for 127.0.0.1 and localhost in `dir` with openssl;
// returns false when openssl failed.
bool makeSelfSignedCertificate(const std::string& dir, const std::string& certFile,
                               const std::string& keyFile);

}  // namespace eq::test
