#pragma once
// Raw loopback sockets, for what an HTTP client library would not send, and for clients that
// must come from a loopback address of their own (127.0.0.2, 127.0.0.3 ...: "another address").
#include <string>
#include <vector>

namespace eq::test {

// A connection to 127.0.0.1:port; -1 on failure.
int connectTo(int port);
bool sendAll(int fd, const std::string& text);
// Reads one answer (head and Content-Length body) or until the peer closes or `waitMs` pass
// without data; returns what arrived.
std::string readAnswer(int fd, int waitMs = 20000);
// True while the server keeps the connection open (nothing to read, no end of stream).
bool stillOpen(int fd);
// True once the server has ended the connection (end of stream or reset; bounded wait).
bool closedByServer(int fd, int waitMs = 30000);
// A connection from `source` (any loopback address) to 127.0.0.1:port; -1 on failure.
int connectFrom(const std::string& source, int port);
// Bytes sent on `fd` that the server has not read yet: those still on the way and those waiting
// in the server side's receive queue (read from /proc/net/tcp); -1 when that side is not found.
long unreadByServer(int fd);

// A POST request's text: `body` with its type and length.
std::string postText(const std::string& path, const std::string& contentType,
                     const std::string& body, const std::string& extraHeaders = "");

// Requests from one loopback address (connectFrom), each on a connection of its own; the
// connections close with it.
class Address final {
public:
    Address(const char* source, int port) : source_(source), port_(port) {}
    ~Address() { closeAll(); }
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;

    // Sends `request` on a new connection; its descriptor (-1 when it cannot connect).
    int send(const std::string& request);
    // Sends `request` on `n` new connections at once and returns the first answer to arrive
    // (bounded wait; "" when none came); the others are left waiting.
    std::string sendTogether(const std::string& request, int n);
    // The answers of the connections not read yet, in the order sent (bounded wait each).
    std::vector<std::string> rest();
    // How many connections not read yet have an answer waiting now.
    int answeredNow() const;
    // Closes every connection, as clients that give up.
    void closeAll();

private:
    bool read(int fd) const;

    const char* source_;
    int port_;
    std::vector<int> fds_;
    std::vector<int> read_;  // connections whose answer was read
};

}  // namespace eq::test
