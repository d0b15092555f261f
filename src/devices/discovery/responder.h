#pragma once
// The discovery responder: clients on the farm network send a UDP datagram holding the service
// name to Mdns_serviceport; the answer "ip:<address>" names the local IPv4 address that shares
// the most leading octets with the sender. A failure to list the interfaces or to bind the port
// ends the responder only, with its line on standard output: the HTTP service keeps running.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devices/discovery/interfaces.h"

namespace eq::devices::discovery {

// The first 20 bytes of a datagram hold the name (byte for byte).
bool isRequest(std::string_view first20, std::string_view serviceName);

// The answer to one datagram (its first 20 bytes as read) from `sender` (IPv4, host order):
// "ip:" and the best of the current addresses of the interfaces `up`; nullopt when the datagram
// is not a request for `serviceName` or no address fits.
std::optional<std::string> answerFor(std::string_view first20, std::uint32_t sender,
                                     std::string_view serviceName, InterfaceProvider& interfaces,
                                     const std::vector<std::string>& up);

class DiscoveryResponder final {
public:
    DiscoveryResponder(
        std::string serviceName, int port,
        std::shared_ptr<InterfaceProvider> interfaces = std::make_shared<SystemInterfaces>());
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Lists the interfaces, binds the port and starts answering; false (line printed) when
    // either fails.
    bool start();
    void stop();

private:
    void serve(std::stop_token st);

    const std::string name_;
    const int port_;
    std::shared_ptr<InterfaceProvider> interfaces_;
    std::vector<std::string> up_;
    int fd_ = -1;
    std::jthread thread_;
};

}  // namespace eq::devices::discovery
