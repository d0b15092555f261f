#include "app/listener.h"

#include <algorithm>
#include <thread>

#include "app/descriptors.h"

namespace eq::app {
namespace {

// Logins get about half the CPUs: enough to keep up with real users, few enough that a flood of
// password checks leaves the rest of the machine to the other requests.
std::size_t defaultLoginThreads() {
    return std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2);
}

std::chrono::seconds secondsOr(std::int64_t value, std::int64_t fallback) {
    return std::chrono::seconds(value > 0 ? value : fallback);
}

}  // namespace

http::ServerOptions serverOptions(const config::Server& s) {
    http::ServerOptions o;
    o.loops = http::eventLoops(s.EventLoops);
    o.sharedLoop = s.EventLoopModel == "shared";
    o.blockingThreads = s.WorkerThreads > 0 ? static_cast<std::size_t>(s.WorkerThreads) : 64;
    o.loginThreads =
        s.LoginThreads > 0 ? static_cast<std::size_t>(s.LoginThreads) : defaultLoginThreads();
    o.outsideThreads = s.OutsideThreads > 0 ? static_cast<std::size_t>(s.OutsideThreads) : 16;
    // Enough for a farm office's morning logins behind one NAT address; a flood from one
    // address beyond it is refused at once instead of queueing ahead of everyone else.
    o.loginsPerAddress = s.LoginsPerAddress > 0 ? static_cast<std::size_t>(s.LoginsPerAddress) : 8;
    // Polls of the one serial receiver wait their turn there anyway, and a mini-program login
    // is one call per user: a few threads carry them, and a queue beyond that only delays.
    o.publicThreads = s.PublicThreads > 0 ? static_cast<std::size_t>(s.PublicThreads) : 4;
    o.publicQueue = s.PublicQueue > 0 ? static_cast<std::size_t>(s.PublicQueue) : 32;
    // By default as many as the open-file limit carries: a flood of connections is met by
    // eviction (the slowest heads go first), not by a cap that it can fill.
    const std::size_t wanted =
        s.MaxConnections > 0 ? static_cast<std::size_t>(s.MaxConnections) : 0;
    o.maxConnections = connectionsWithinDescriptors(wanted, s.Https == 2 ? 2 : 1);
    o.maxConnectionsPerAddress = s.MaxConnectionsPerAddress > 0
                                     ? static_cast<std::size_t>(s.MaxConnectionsPerAddress)
                                     : http::kConnectionsPerAddress;
    o.bodyMaxSize = s.BodyMaxSize > 0 ? s.BodyMaxSize : (1 << 20);
    o.bodyMemoryMax =
        s.BodyMemoryMax > 0 ? static_cast<std::uint64_t>(s.BodyMemoryMax) : (256ull << 20);
    o.bodyMemoryPerAddress =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, s.BodyMemoryPerAddress));
    o.bodyMemoryReserve =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, s.BodyMemoryReserve));
    o.minReceiveRate = s.MinReceiveRate > 0 ? static_cast<std::uint64_t>(s.MinReceiveRate) : 256;
    o.firstByteTimeout = secondsOr(s.FirstByteTimeout, 10);
    o.headerTimeout = secondsOr(s.HeaderTimeout, 30);
    o.idleTimeout = secondsOr(s.IdleTimeout, 60);
    o.readTimeout = s.ReadTimeout.count() > 0 ? s.ReadTimeout : std::chrono::seconds(0);
    o.writeTimeout = s.WriteTimeout.count() > 0 ? s.WriteTimeout : std::chrono::seconds(0);
    return o;
}

Listener::Listener(std::unique_ptr<http::Server> server) : server_(std::move(server)) {}

Listener Listener::plain(const config::Server& server, Engine engine) {
    return Listener(std::make_unique<http::Server>(serverOptions(server), std::move(engine)));
}

Listener Listener::tls(const config::Server& server, Engine engine) {
    auto o = serverOptions(server);
    o.certFile = server.CrtPath;
    o.keyFile = server.KeyPath;
    return Listener(std::make_unique<http::Server>(std::move(o), std::move(engine)));
}

bool Listener::valid() const {
    return server_->valid();
}

std::string Listener::bind(int port) {
    if (port <= 0 || port > 65535) return "invalid port " + std::to_string(port);
    return server_->bind("0.0.0.0", port);
}

void Listener::serve() {
    server_->run();
}

void Listener::stop() {
    server_->stop();
}

}  // namespace eq::app
