/*
 * Opens raw TCP connections on loopback, writes request text exactly as given and reads answers
 * with waits bounded by poll. Address builds on these functions: send opens one connection per
 * request and records it in fds_, while sendTogether and rest note in read_ what they have read,
 * so that later calls skip it. unreadByServer looks at the far end of a connection through the
 * kernel's own tables.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>

namespace eq::test {

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // send may take just part of the text, so the loop goes on from `done`. MSG_NOSIGNAL turns
        // a closed peer into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string readAnswer(int fd, int waitMs) {
    std::string out;
    char buf[8192];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The wait starts afresh for each chunk, so waitMs bounds the silence and not the total
        // time.
        if (::poll(&p, 1, waitMs) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        const auto end = out.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        // The body starts 4 bytes after `end`: with `end` at 80 and a Content-Length of 20 the
        // answer is complete at 104 bytes. A match beyond `end` lies in the body and is ignored.
        // Without the header in exactly this spelling, reading goes on until the peer closes or
        // falls silent.
        const auto cl = out.find("Content-Length: ");
        if (cl != std::string::npos && cl < end &&
            out.size() >= end + 4 + std::stoul(out.substr(cl + 16))) {
            break;
        }
    }
    return out;
}

bool stillOpen(int fd) {
    char c;
    // MSG_PEEK leaves a waiting byte in place for a later read. Waiting data returns 1 and an end
    // of stream 0, so just the would-block error counts as open.
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool closedByServer(int fd, int waitMs) {
    char buf[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return false;
        // Data that arrives first is read and discarded, because the end of stream can be seen
        // only after it.
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
}

int connectFrom(const std::string& source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The source port is chosen at connect, for this destination only: a port chosen at bind
    // must differ from every port of that source address, also those waiting out TIME_WAIT
    // after other tests (and other copies of this program) closed them, and the range runs out.
    const int noPort = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort, sizeof noPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string postText(const std::string& path, const std::string& contentType,
                     const std::string& body, const std::string& extraHeaders) {
    // extraHeaders goes in verbatim ahead of the blank line, so each header in it must bring its
    // own CRLF, as in "X-A: 1\r\n".
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
           body;
}

int Address::send(const std::string& request) {
    const int fd = connectFrom(source_, port_);
    if (fd < 0) return fd;
    // Recorded before sending, so closeAll closes the connection whatever sendAll does. The caller
    // may read from the returned descriptor but must not close it.
    fds_.push_back(fd);
    sendAll(fd, request);
    return fd;
}

std::string Address::sendTogether(const std::string& request, int n) {
    std::vector<pollfd> polled;
    for (int i = 0; i < n; ++i) {
        const int fd = send(request);
        if (fd >= 0) polled.push_back({fd, POLLIN, 0});
    }
    // One poll watches all the connections and wakes on the first event. A hang-up also sets
    // revents, in which case the answer returned may be empty.
    if (::poll(polled.data(), polled.size(), 60000) <= 0) return {};
    for (const auto& p : polled) {
        if (p.revents == 0) continue;
        read_.push_back(p.fd);
        return readAnswer(p.fd);
    }
    return {};
}

std::vector<std::string> Address::rest() {
    std::vector<std::string> out;
    for (const int fd : fds_) {
        if (read(fd)) continue;
        out.push_back(readAnswer(fd));
        read_.push_back(fd);
    }
    return out;
}

// The zero timeout makes this a snapshot. A connection that the server has closed is readable too,
// and so it counts.
int Address::answeredNow() const {
    int n = 0;
    for (const int fd : fds_) {
        pollfd p{fd, POLLIN, 0};
        if (!read(fd) && ::poll(&p, 1, 0) > 0) ++n;
    }
    return n;
}

void Address::closeAll() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
    read_.clear();
}

bool Address::read(int fd) const {
    return std::find(read_.begin(), read_.end(), fd) != read_.end();
}

long unreadByServer(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t n = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0) return -1;
    n = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return -1;
    int onTheWay = 0;
    // SIOCOUTQ gives the bytes still in this socket's send queue, including those sent but not yet
    // acknowledged.
    if (::ioctl(fd, SIOCOUTQ, &onTheWay) != 0) return -1;
    // /proc/net/tcp writes an address as its four bytes in memory order, in hex, and a port as
    // a number in hex; the server's side has the client's ends the other way round.
    auto endText = [](const sockaddr_in& a) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
        return std::string(text);
    };
    const std::string serverSide = endText(peer) + " " + endText(local);
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
        const auto at = line.find(serverSide);
        if (at == std::string::npos) continue;
        // ... local rem st tx_queue:rx_queue ...
        const auto queues = line.find(':', at + serverSide.size() + 4);
        if (queues == std::string::npos) return -1;
        // The search began past the space and the two-digit state, so this colon is the one
        // between the queues. The 8 hex digits after it are rx_queue: "00000010" adds 16 bytes.
        return onTheWay + std::stol(line.substr(queues + 1, 8), nullptr, 16);
    }
    return -1;
}

}  // namespace eq::test
