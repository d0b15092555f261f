// The discovery responder: name matching, the address choice over injected interface lists,
// and real datagrams on loopback.
#include "devices/discovery/responder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace eq::devices::discovery {
namespace {

// Tests the responder in three layers: whether a datagram asks for the given name, which host
// address suits the sender, and whole exchanges over real sockets on 127.0.0.1. The first two are
// plain function calls over tables of cases. The exchanges start a responder on a port the kernel
// just gave out, send to it with probe and treat half a second of silence as no answer. Addresses
// are held in host byte order, which is why this helper swaps the bytes that inet_pton writes.
std::uint32_t ip(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

// The loopback flag comes from the top octet, so all of 127/8 is flagged. A test that wants such
// an address to count must clear the flag itself.
InterfaceAddress v4(const char* text) {
    InterfaceAddress a;
    a.ipv4 = true;
    a.address = ip(text);
    a.hasNetmask = true;
    a.loopback = (a.address >> 24) == 127;
    return a;
}

// ipv4 keeps its default, which is what marks the entry as one to pass over. The netmask is set so
// that a missing mask cannot be the reason.
InterfaceAddress v6() {
    InterfaceAddress a;
    a.hasNetmask = true;
    return a;
}

// Stands in for the host's interface list. Tests keep their own pointer to it and can change
// byName while a responder is running.
class FakeInterfaces final : public InterfaceProvider {
public:
    std::vector<std::string> up;
    std::map<std::string, std::vector<InterfaceAddress>> byName;
    std::string error;
    std::vector<std::string> upInterfaces(std::string& e) override {
        e = error;
        return up;
    }
    std::vector<InterfaceAddress> addresses(const std::string& name) override {
        // A name that was never filled in gets an empty list, since operator[] adds the missing
        // entry.
        return byName[name];
    }
};

TEST(Discovery, TheNameIsLookedForInTheFirst20Bytes) {
    // The name must lie wholly within the first 20 bytes. After 18 dashes "ab" fills bytes 19 and
    // 20 and matches, and after 19 dashes its last letter is cut off. Case matters, and a name of
    // 21 bytes can never match.
    const struct {
        std::string datagram;
        std::string name;
        bool request;
    } cases[] = {
        {"eqserver", "eqserver", true},
        {"hello eqserver?", "eqserver", true},
        {"EQSERVER", "eqserver", false},
        {std::string(22, '-') + "ab" + std::string(6, '-'), "ab", false},
        {std::string(18, '-') + "ab", "ab", true},
        {std::string(19, '-') + "ab", "ab", false},
        {"x", std::string(21, 'x'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isRequest(c.datagram, c.name), c.request) << c.datagram << " / " << c.name;
    }
}

TEST(Discovery, TheAddressSharingTheMostLeadingOctetsIsChosen) {
    const struct {
        std::vector<InterfaceAddress> host;
        const char* sender;
        std::optional<std::string> answer;
    } cases[] = {
        {{v4("10.0.0.5"), v4("192.168.1.20")}, "192.168.1.77", "192.168.1.20"},
        {{v4("192.168.1.20"), v4("192.168.2.30")}, "192.168.3.4", "192.168.1.20"},
        {{v4("10.0.0.5"), v4("192.168.1.20")}, "172.16.0.9", std::nullopt},
        {{v4("127.0.0.1"), v6()}, "127.0.0.1", std::nullopt},
        {{v6(), v6()}, "10.1.2.3", std::nullopt},
        {{v4("10.1.2.3")}, "10.1.2.3", "10.1.2.3"},
    };
    for (const auto& c : cases) {
        const auto best = bestAddress(ip(c.sender), c.host);
        EXPECT_EQ(best ? std::optional<std::string>(dotted(*best)) : std::nullopt, c.answer)
            << c.sender;
    }
    InterfaceAddress noMask = v4("192.168.1.20");
    // This address shares three octets with the sender, so only the missing netmask can rule it
    // out.
    noMask.hasNetmask = false;
    EXPECT_EQ(bestAddress(ip("192.168.1.1"), {noMask}), std::nullopt);
}

// Binding with port 0 makes the kernel pick a free port, and getsockname reads which one. The
// socket is closed before returning, so that the responder can bind the same port.
int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Sends a datagram from 127.0.0.1 and waits up to 500 ms for an answer.
std::optional<std::string> probe(int port, const std::string& datagram) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    std::optional<std::string> out;
    // Silence is a result here and not an error, so the wait is bounded. Each probe that expects
    // no answer takes the full 500 ms.
    if (::poll(&p, 1, 500) > 0) {
        char buf[64];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // An empty answer would come back as an empty string and so stays distinct from nullopt,
        // which stands for no answer.
        if (n >= 0) out = std::string(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

TEST(Discovery, AnswersRealDatagramsOnLoopback) {
    // A host address on 127/8 that is not flagged loopback makes the loopback sender scoreable.
    auto fake = std::make_shared<FakeInterfaces>();
    fake->up = {"eth0", "lo"};
    InterfaceAddress near = v4("127.9.9.9");
    near.loopback = false;
    fake->byName["eth0"] = {v4("10.0.0.5"), near};
    fake->byName["lo"] = {v4("127.0.0.1")};
    const int port = freeUdpPort();
    DiscoveryResponder responder("eqserver", port, fake);
    ASSERT_TRUE(responder.start());
    EXPECT_EQ(probe(port, "who is eqserver"), "ip:127.9.9.9");
    EXPECT_EQ(probe(port, "who is EQSERVER"), std::nullopt);
    // Addresses are read again for each datagram.
    fake->byName["eth0"] = {v4("10.0.0.5")};
    EXPECT_EQ(probe(port, "eqserver"), std::nullopt);
    responder.stop();
}

TEST(Discovery, TheSystemsLoopbackAddressIsNeverAnswered) {
    const int port = freeUdpPort();
    // No interface provider is passed, so the responder uses its default source. The loopback
    // address equals the sender's and would score highest if it were not passed over.
    DiscoveryResponder responder("eqserver", port);
    ASSERT_TRUE(responder.start());
    EXPECT_EQ(probe(port, "eqserver"), std::nullopt);
}

TEST(Discovery, ABusyPortOrNoInterfaceListEndsOnlyTheResponder) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Holds the port on all addresses. The socket must stay open until start has been tried, or
    // the responder's own bind would succeed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    DiscoveryResponder busy("eqserver", ntohs(a.sin_port));
    EXPECT_FALSE(busy.start());
    ::close(fd);

    auto fake = std::make_shared<FakeInterfaces>();
    // A list that cannot be read makes start return false, even though the port itself is free.
    fake->error = "no netlink";
    DiscoveryResponder blind("eqserver", freeUdpPort(), fake);
    EXPECT_FALSE(blind.start());
}

}  // namespace
}  // namespace eq::devices::discovery
