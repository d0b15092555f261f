#pragma once
// The HTTP and HTTPS listeners. Both hand every request to one dispatcher.
//
// Note: the packaged cpp-httplib is compiled with a fixed limit of 8 KiB per request or header
// line; longer header lines are refused with 400 whatever is set here.
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>

#include "config/settings.h"

namespace eq::app {

using Dispatcher = std::function<void(const httplib::Request&, httplib::Response&)>;

// Answers every request with 404 "404 page not found" (until the route table is wired).
Dispatcher notFoundDispatcher();

class Listener final {
public:
    // Plain HTTP with the read and write time-outs of section server (0: no limit).
    static Listener plain(const config::Server& server, Dispatcher dispatcher);
    // HTTPS with the certificate and key files; the framework's default time-outs.
    static Listener tls(const config::Server& server, Dispatcher dispatcher);

    // False when the TLS set-up failed (certificate or key not readable or not matching).
    bool valid() const;
    // Binds all interfaces on the port; on failure returns the reason ("" when bound).
    std::string bind(int port);
    // Serves until stop(); returns false when the listener failed.
    bool serve();
    void stop();

private:
    explicit Listener(std::unique_ptr<httplib::Server> server);
    std::unique_ptr<httplib::Server> server_;
};

// HTTP worker pool size: WorkerThreads of section server, 64 when 0 or less.
std::size_t workerThreads(const config::Server& server);

}  // namespace eq::app
