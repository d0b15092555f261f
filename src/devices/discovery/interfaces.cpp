/*
 * Lists the host's interfaces through getifaddrs() and picks the local address closest to a
 * sender. SystemInterfaces turns the system's list into names or InterfaceAddress entries, and
 * bestAddress ranks such entries by shared leading octets. Nothing is kept between calls, so each
 * listing shows the state at that moment.
 */
#include "devices/discovery/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace eq::devices::discovery {
namespace {

struct IfaddrsFree final {
    void operator()(ifaddrs* p) const { ::freeifaddrs(p); }
};
using IfaddrsPtr = std::unique_ptr<ifaddrs, IfaddrsFree>;

// The returned pointer owns the whole list, so its entries must not be used after it is gone. A
// null result means failure, with the reason stored only when error is given.
IfaddrsPtr listAll(std::string* error) {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    return IfaddrsPtr(raw);
}

}  // namespace

std::vector<std::string> SystemInterfaces::upInterfaces(std::string& error) {
    std::vector<std::string> names;
    const IfaddrsPtr all = listAll(&error);
    if (!all) return names;
    for (const ifaddrs* a = all.get(); a != nullptr; a = a->ifa_next) {
        if ((a->ifa_flags & IFF_UP) == 0 || a->ifa_name == nullptr) continue;
        // The system lists an interface once for each of its addresses, so names repeat.
        if (std::find(names.begin(), names.end(), a->ifa_name) == names.end()) {
            names.emplace_back(a->ifa_name);
        }
    }
    return names;
}

std::vector<InterfaceAddress> SystemInterfaces::addresses(const std::string& name) {
    std::vector<InterfaceAddress> out;
    const IfaddrsPtr all = listAll(nullptr);
    if (!all) return out;
    for (const ifaddrs* a = all.get(); a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr || name != a->ifa_name || a->ifa_addr == nullptr) continue;
        InterfaceAddress addr;
        addr.hasNetmask = a->ifa_netmask != nullptr;
        addr.ipv4 = a->ifa_addr->sa_family == AF_INET;
        if (addr.ipv4) {
            addr.address =
                ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
            addr.loopback = (addr.address >> 24) == 127;
        }
        // Entries of other families stay in the list with address 0; bestAddress skips them.
        out.push_back(addr);
    }
    return out;
}

int sharedOctets(std::uint32_t a, std::uint32_t b) {
    int n = 0;
    for (int shift = 24; shift >= 0 && ((a >> shift) & 0xFF) == ((b >> shift) & 0xFF); shift -= 8) {
        ++n;
    }
    return n;
}

std::optional<std::uint32_t> bestAddress(std::uint32_t sender,
                                         const std::vector<InterfaceAddress>& candidates) {
    int best = 0;
    std::optional<std::uint32_t> chosen;
    for (const auto& c : candidates) {
        if (c.loopback || !c.hasNetmask || !c.ipv4) continue;
        const int score = sharedOctets(c.address, sender);
        if (score > best) {
            best = score;
            chosen = c.address;
        }
    }
    return chosen;
}

std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace eq::devices::discovery
