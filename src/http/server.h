#pragma once
// The HTTP(S) listener: a fixed set of event-loop threads that run one shared loop (or, as a
// setting, one loop each, with accepted connections spread over them); every request's handler
// runs on a loop thread, except routes marked long-running or upload (router.h), which run on
// the bounded thread share of their mark (pool, login, outside, public) and post their answer
// back. The login and public shares serve client addresses in turn and refuse beyond their
// bounds at once (the route's busy answer, else 503 "server busy, try again later"); uploads
// that decode wait for a decode slot before they take a pool thread.
// HTTP/1.1 keep-alive and pipelining, chunked request bodies, answers written as one gathered
// write, files streamed in pieces.
//
// Limits that hold against hostile clients: a new connection's first byte must arrive within
// FirstByteTimeout, the request head (64 KiB at most) within HeaderTimeout, the body within
// ReadTimeout (or a bound derived from its size), heads and bodies at MinReceiveRate at least,
// idle keep-alive connections close after IdleTimeout, at most MaxConnections are open and
// MaxConnectionsPerAddress from one address (a newcomer at a cap ends the slowest incomplete
// head or the longest-waiting idle connection, connection_slots.h), the bodies being read hold
// at most BodyMemoryMax by what has arrived of them (body_budget.h), and a body larger than its
// route's limit, a body sent to a guarded route with a refused token and a non-multipart body
// to an upload route are answered from the head, without reading the body.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/router.h"

namespace eq::http {

// Connections of one client address by default: a farm office behind one NAT address (browsers
// open six connections each) must still get in.
inline constexpr std::size_t kConnectionsPerAddress = 256;

struct ServerOptions final {
    std::size_t loops = 0;  // event-loop threads; 0 = number of CPUs (at least 2)
    // False: each loop thread runs its own loop and serves the connections given to it (less
    // CPU per request). True: one loop run by all loop threads, each connection's work
    // serialised on its own strand, so that a connection whose thread is busy with a handler's
    // database work does not wait while another thread is free.
    bool sharedLoop = false;
    std::size_t blockingThreads = 64;  // share "pool": uploads, downloads, workbooks
    std::size_t loginThreads = 4;      // share "login": password checks
    std::size_t loginsPerAddress = 8;  // logins of one address waiting or running; 0 = no bound
    std::size_t outsideThreads = 16;   // share "outside": peers, remote hosts, devices
    std::size_t publicThreads = 4;     // share "public": device and WeChat routes (no login)
    std::size_t publicQueue = 32;      // their requests waiting for a thread; 0 = no bound
    std::size_t maxConnections = 1000;
    // Connections of one client address; 0 = kConnectionsPerAddress.
    std::size_t maxConnectionsPerAddress = 0;
    std::int64_t bodyMaxSize = 1 << 20;  // every route but the upload routes
    // Memory that request bodies being read may hold together, charged as they arrive; beyond
    // it a body gets 503. Of it, one address may hold bodyMemoryPerAddress (0 = a quarter), and
    // bodyMemoryReserve (0 = an eighth) is left to bodies of 64 KiB or less.
    std::uint64_t bodyMemoryMax = 256ull << 20;
    std::uint64_t bodyMemoryPerAddress = 0;
    std::uint64_t bodyMemoryReserve = 0;
    // Bytes per second a head or a body must keep up on average, once it has had
    // firstByteTimeout to get going; 0 = no minimum.
    std::uint64_t minReceiveRate = 256;
    std::chrono::seconds firstByteTimeout{10};  // a new connection's first byte
    std::chrono::seconds headerTimeout{30};
    std::chrono::seconds readTimeout{0};   // whole body; 0 = derived from its size
    std::chrono::seconds writeTimeout{0};  // whole answer; 0 = derived from its size
    std::chrono::seconds idleTimeout{60};  // keep-alive connection between requests
    // HTTPS when both are set: PEM certificate (chain) and private key files.
    std::string certFile;
    std::string keyFile;
};

class Server final {
public:
    Server(ServerOptions options, std::shared_ptr<const Router> router);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // False when HTTPS was asked for and the certificate or key is unusable.
    bool valid() const;
    // Binds address:port (port 0: any free port); returns the reason on failure, "" when bound.
    std::string bind(const std::string& address, int port);
    // The bound port.
    int port() const;
    // Serves until stop(); returns at once when not bound.
    void run();
    // Serves in background threads (for tests); stop() or the destructor ends it.
    void start();
    // Stops accepting, lets running and queued long handlers finish, ends every loop. Safe from any
    // thread and more than once.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Number of event loops for a setting value (0 or less: the number of CPUs; at least 2).
std::size_t eventLoops(std::int64_t setting);

}  // namespace eq::http
