// Discovery datagrams as the responder reads them: the first 20 bytes of a datagram from a
// sender on the farm network, answered from a fixed set of interfaces (no socket).
//
// Input: four bytes of the sender's IPv4 address, then the datagram.
#include <cstring>
#include <string>
#include <vector>

#include "devices/discovery/responder.h"
#include "fuzz_input.h"

namespace discovery = eq::devices::discovery;

namespace {

// The interfaces of a typical host: loopback, a wired and a wireless farm network, one
// interface whose address has no mask, and an IPv6-only one.
class FixedInterfaces final : public discovery::InterfaceProvider {
public:
    std::vector<std::string> upInterfaces(std::string& error) override {
        error.clear();
        return {"lo", "eth0", "wlan0", "tun0", "eth1"};
    }
    std::vector<discovery::InterfaceAddress> addresses(const std::string& name) override {
        if (name == "lo") return {{true, 0x7F000001, true, true}};
        if (name == "eth0") return {{true, 0xC0A80A05, true, false}, {false, 0, true, false}};
        if (name == "wlan0") return {{true, 0x0A000107, true, false}};
        if (name == "tun0") return {{true, 0xAC100001, false, false}};
        return {{false, 0, true, false}};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return -1;
    const std::uint32_t sender = static_cast<std::uint32_t>(data[0]) << 24 |
                                 static_cast<std::uint32_t>(data[1]) << 16 |
                                 static_cast<std::uint32_t>(data[2]) << 8 | data[3];
    // The responder reads at most 20 bytes into a zeroed buffer and looks at all 20.
    char buf[20] = {};
    std::memcpy(buf, data + 4, std::min<std::size_t>(sizeof buf, size - 4));
    static FixedInterfaces interfaces;
    std::string error;
    static const std::vector<std::string> up = interfaces.upInterfaces(error);
    for (const char* name : {"eqserver", "_eq._tcp", "x"}) {
        const auto answer =
            discovery::answerFor(std::string_view(buf, sizeof buf), sender, name, interfaces, up);
        if (answer && answer->rfind("ip:", 0) != 0) __builtin_trap();
    }
    return 0;
}
