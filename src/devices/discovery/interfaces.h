#pragma once
// The host's network interfaces as the discovery responder sees them, behind a small interface
// so that tests can hand it the address lists they need.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace eq::devices::discovery {

struct InterfaceAddress final {
    bool ipv4 = false;
    std::uint32_t address = 0;  // IPv4 in host order (a.b.c.d = a << 24 | ...)
    bool hasNetmask = false;    // a network address with a mask
    bool loopback = false;
};

class InterfaceProvider {
public:
    virtual ~InterfaceProvider() = default;
    // The interfaces that are up, in the system's order; "" in *error on failure.
    virtual std::vector<std::string> upInterfaces(std::string& error) = 0;
    // The addresses of one interface now, in the system's order.
    virtual std::vector<InterfaceAddress> addresses(const std::string& name) = 0;
};

// getifaddrs() each time.
class SystemInterfaces final : public InterfaceProvider {
public:
    std::vector<std::string> upInterfaces(std::string& error) override;
    std::vector<InterfaceAddress> addresses(const std::string& name) override;
};

// Leading octets that a and b share (0 to 4).
int sharedOctets(std::uint32_t a, std::uint32_t b);
// The first address with the most leading octets shared with the sender among IPv4 addresses
// with a mask that are not loopback; none when the best shares not even the first octet.
std::optional<std::uint32_t> bestAddress(std::uint32_t sender,
                                         const std::vector<InterfaceAddress>& candidates);
// Dotted decimal.
std::string dotted(std::uint32_t address);

}  // namespace eq::devices::discovery
