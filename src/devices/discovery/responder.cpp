/*
 * Answers UDP datagrams that carry the service name with the local IPv4 address best suited to the
 * sender. start() lists the interface names once, binds the port and hands the socket to one
 * thread, which runs serve() until stop(). For each datagram serve() calls answerFor(), which asks
 * again for the addresses of those interfaces, while the list of names stays as start() found it.
 */
#include "devices/discovery/responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace eq::devices::discovery {
namespace {

constexpr std::size_t kReadBytes = 20;
// The longest serve() waits before it looks at the stop token again, and so about how long stop()
// waits for an idle thread.
constexpr int kPollSliceMs = 200;

void printLine(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

bool isRequest(std::string_view first20, std::string_view serviceName) {
    if (first20.size() > kReadBytes) first20 = first20.substr(0, kReadBytes);
    // find() matches an empty name at position 0, so that case is ruled out first; a name longer
    // than 20 bytes never matches.
    return !serviceName.empty() && first20.find(serviceName) != std::string_view::npos;
}

std::optional<std::string> answerFor(std::string_view first20, std::uint32_t sender,
                                     std::string_view serviceName, InterfaceProvider& interfaces,
                                     const std::vector<std::string>& up) {
    if (!isRequest(first20, serviceName)) return std::nullopt;
    std::vector<InterfaceAddress> candidates;
    for (const auto& name : up) {
        auto list = interfaces.addresses(name);
        candidates.insert(candidates.end(), list.begin(), list.end());
    }
    const auto best = bestAddress(sender, candidates);
    if (!best) return std::nullopt;
    return "ip:" + dotted(*best);
}

DiscoveryResponder::DiscoveryResponder(std::string serviceName, int port,
                                       std::shared_ptr<InterfaceProvider> interfaces)
    : name_(std::move(serviceName)), port_(port), interfaces_(std::move(interfaces)) {}

DiscoveryResponder::~DiscoveryResponder() {
    stop();
}

bool DiscoveryResponder::start() {
    std::string error;
    up_ = interfaces_->upInterfaces(error);
    if (!error.empty()) {
        printLine("mdns: listing the network interfaces failed: " + error);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printLine(std::string("mdns: ") + std::strerror(errno));
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    // The range is tested before bind() because the cast above wraps: 65536 would become 0, which
    // bind() takes as any free port.
    if (port_ < 0 || port_ > 65535 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        printLine("mdns: listen udp :" + std::to_string(port_) + ": " +
                  (port_ < 0 || port_ > 65535 ? "invalid port" : std::strerror(errno)));
        ::close(fd);
        return false;
    }
    // Set before the thread starts, as serve() reads it without a lock.
    fd_ = fd;
    thread_ = std::jthread([this](std::stop_token st) { serve(st); });
    return true;
}

void DiscoveryResponder::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    // Closed only after the join, so serve() never polls a closed or reused descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void DiscoveryResponder::serve(std::stop_token st) {
    while (!st.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        // Zero is a timeout and a negative result an error such as an interrupting signal; both go
        // back to the stop check.
        if (::poll(&p, 1, kPollSliceMs) <= 0 || (p.revents & POLLIN) == 0) continue;
        char buf[kReadBytes] = {};
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // A longer datagram is cut to its first 20 bytes; the rest is discarded.
        const ssize_t n =
            ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0 || from.sin_family != AF_INET) continue;
        // The whole zeroed buffer is passed, not n bytes, so a short datagram is searched with
        // zero bytes after it.
        const auto reply = answerFor(std::string_view(buf, sizeof buf), ntohl(from.sin_addr.s_addr),
                                     name_, *interfaces_, up_);
        if (!reply) continue;
        ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<const sockaddr*>(&from),
                 fromLen);
    }
}

}  // namespace eq::devices::discovery
