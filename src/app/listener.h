#pragma once
// The HTTP and HTTPS listeners. Both serve one route table (the engine) with the limits of
// section server.
#include <memory>
#include <string>

#include "config/settings.h"
#include "http/router.h"
#include "http/server.h"

namespace eq::app {

using Engine = std::shared_ptr<const http::Router>;

// The listener settings of section server, defaults applied.
http::ServerOptions serverOptions(const config::Server& server);

class Listener final {
public:
    // Plain HTTP.
    static Listener plain(const config::Server& server, Engine engine);
    // HTTPS with the certificate and key files of section server and the same time-outs.
    static Listener tls(const config::Server& server, Engine engine);

    // False when the TLS set-up failed (certificate or key not readable or not matching).
    bool valid() const;
    // Binds all interfaces on the port; on failure returns the reason ("" when bound).
    std::string bind(int port);
    // Serves until stop().
    void serve();
    void stop();

private:
    explicit Listener(std::unique_ptr<http::Server> server);
    std::unique_ptr<http::Server> server_;
};

}  // namespace eq::app
