#include "app/listener.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace eq::app {
namespace {

// Without a limit the framework would time out at once; one day stands for "no limit".
constexpr time_t kNoLimitSeconds = 24 * 3600;

// Bodies above this are refused before they are read whole into memory: the largest upload
// limit of the settings, and never less than 64 MiB.
std::size_t payloadLimit() {
    const auto& s = config::settings();
    std::int64_t limit = 64LL << 20;
    for (std::int64_t v : {s.server.UploadMaxSize, s.app.FileMaxSize, s.app.ImageMaxSize}) {
        if (v > limit) limit = v;
    }
    return static_cast<std::size_t>(limit);
}

void configure(httplib::Server& svr, const config::Server& server, Dispatcher dispatcher) {
    const std::size_t workers = workerThreads(server);
    svr.set_payload_max_length(payloadLimit());
    // Answers go out as header and body writes; without TCP_NODELAY the second write waits for
    // the client's delayed ACK (about 40 ms per keep-alive request).
    svr.set_tcp_nodelay(true);
    // The framework closes a keep-alive connection after 5 requests by default, so a busy
    // client reconnected every fifth request; 1000 (as common web servers do) still lets a
    // waiting connection take a worker now and then.
    svr.set_keep_alive_max_count(1000);
    // The framework's queue factory hands ownership to the server.
    svr.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // Only SO_REUSEADDR: the framework's default also sets SO_REUSEPORT, which would let a
    // second instance share the port and run its scheduled jobs twice.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // One catch-all per method: unlike a pre-routing handler, these run after the framework
    // has read the body (JSON, url-encoded and multipart forms).
    auto handler = [dispatcher = std::move(dispatcher)](const httplib::Request& req,
                                                        httplib::Response& res) {
        dispatcher(req, res);
    };
    svr.Get(".*", handler);
    svr.Post(".*", handler);
    svr.Put(".*", handler);
    svr.Patch(".*", handler);
    svr.Delete(".*", handler);
    svr.Options(".*", handler);
}

}  // namespace

Dispatcher notFoundDispatcher() {
    return [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("404 page not found", "text/plain; charset=utf-8");
    };
}

std::size_t workerThreads(const config::Server& server) {
    return server.WorkerThreads > 0 ? static_cast<std::size_t>(server.WorkerThreads) : 64;
}

Listener::Listener(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {}

Listener Listener::plain(const config::Server& server, Dispatcher dispatcher) {
    auto svr = std::make_unique<httplib::Server>();
    configure(*svr, server, std::move(dispatcher));
    const auto seconds = [](std::chrono::seconds s) {
        return s.count() > 0 ? static_cast<time_t>(s.count()) : kNoLimitSeconds;
    };
    svr->set_read_timeout(seconds(server.ReadTimeout), 0);
    svr->set_write_timeout(seconds(server.WriteTimeout), 0);
    return Listener(std::move(svr));
}

Listener Listener::tls(const config::Server& server, Dispatcher dispatcher) {
    auto svr = std::make_unique<httplib::SSLServer>(server.CrtPath.c_str(), server.KeyPath.c_str());
    configure(*svr, server, std::move(dispatcher));
    return Listener(std::move(svr));
}

bool Listener::valid() const {
    return server_->is_valid();
}

std::string Listener::bind(int port) {
    if (port <= 0 || port > 65535) return "invalid port " + std::to_string(port);
    errno = 0;
    if (server_->bind_to_port("0.0.0.0", port)) return {};
    const int err = errno;
    return "listen tcp :" + std::to_string(port) +
           ": bind: " + (err ? std::strerror(err) : "cannot bind the port");
}

bool Listener::serve() {
    return server_->listen_after_bind();
}

void Listener::stop() {
    server_->stop();
}

}  // namespace eq::app
