/*
 * Runs an HTTP or HTTPS server inside the test process and keeps a copy of each request that
 * reaches a route added through on(). The constructor makes the folder, the certificate and the
 * server object; start() then binds a port and listens in a thread, and stop() ends and joins it.
 * Handlers run on the server's threads while a test reads from its own, so the request list is
 * guarded by mu_. Until start() has run, port_ is 0 and baseUrl() is of no use.
 */
#include "support/stand_in_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/test_db.h"

namespace eq::test {

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        // Comparing the sizes first keeps std::equal from reading past the end of a shorter name.
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return v;
        }
    }
    // A missing header and an empty one both give "".
    return {};
}

bool makeSelfSignedCertificate(const std::string& dir, const std::string& certFile,
                               const std::string& keyFile) {
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
        keyFile + "' -out '" + certFile + "' >'" + dir + "/openssl.log' 2>&1";
    return std::system(cmd.c_str()) == 0;
}

StandInServer::StandInServer(bool https) {
    std::string pattern = tempDir() + "/eq-standin-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("stand-in: no temporary folder");
    dir_ = pattern;
    if (https) {
        certFile_ = dir_ + "/cert.pem";
        keyFile_ = dir_ + "/key.pem";
        if (!makeSelfSignedCertificate(dir_, certFile_, keyFile_)) {
            throw std::runtime_error("stand-in: openssl could not make a certificate");
        }
        server_ = std::make_unique<httplib::SSLServer>(certFile_.c_str(), keyFile_.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) throw std::runtime_error("stand-in: server not valid");
}

StandInServer::~StandInServer() {
    stop();
    // With an error_code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void StandInServer::on(const std::string& method, const std::string& pattern, Handler handler) {
    auto wrapped = [this, handler = std::move(handler)](const httplib::Request& req,
                                                        httplib::Response& res) {
        // Recording comes before the handler, so the request is already listed when the client
        // gets its answer.
        record(req);
        handler(req, res);
    };
    if (method == "GET") {
        server_->Get(pattern, wrapped);
    } else if (method == "POST") {
        server_->Post(pattern, wrapped);
    } else if (method == "PUT") {
        server_->Put(pattern, wrapped);
    } else if (method == "DELETE") {
        server_->Delete(pattern, wrapped);
    } else if (method == "PATCH") {
        server_->Patch(pattern, wrapped);
    } else if (method == "OPTIONS") {
        server_->Options(pattern, wrapped);
    } else {
        throw std::invalid_argument("stand-in: method " + method);
    }
}

void StandInServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("stand-in: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only acts on a running server: wait until the accept loop runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void StandInServer::stop() {
    // A server never started or already stopped has no joinable thread, so stop() may be called
    // again, as the destructor does.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string StandInServer::baseUrl() const {
    return std::string(certFile_.empty() ? "http" : "https") +
           "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> StandInServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void StandInServer::clearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
}

void StandInServer::record(const httplib::Request& req) {
    // The copy is made before locking, so the lock covers only the move into the list.
    RecordedRequest r{req.method, req.path, req.target, req.body, req.headers, req.params};
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(r));
}

}  // namespace eq::test
