#include "support/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace eq::test {
namespace {

// The lock files live in one folder for the whole machine (not below the run's TMPDIR), so that
// test runs side by side see each other's claims too. A lock goes with the process that holds
// it, also when that process is killed.
constexpr const char* kLockFolder = "/tmp/eq-test-ports";

struct Range final {
    int first;
    int last;
};

// The part of 10000..65535 below or above the kernel's ephemeral range, whichever is larger.
Range claimableRange() {
    int low = 32768, high = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    in >> low >> high;
    const Range below{10000, low - 1};
    const Range above{high + 1, 65535};
    return (below.last - below.first >= above.last - above.first) ? below : above;
}

// True when a listening socket could be bound to 127.0.0.1:port now (with the address reuse the
// service itself sets, so a port with closed connections in TIME_WAIT still counts as free).
bool bindable(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

std::mutex mutex;
std::vector<int> heldLocks;  // open until the process ends: closing one would free its port

}  // namespace

int claimPort() {
    const std::lock_guard lock(mutex);
    ::mkdir(kLockFolder, 01777);
    ::chmod(kLockFolder, 01777);
    const Range range = claimableRange();
    const int count = range.last - range.first + 1;
    std::random_device seed;
    const int start = static_cast<int>(seed() % static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i) {
        const int port = range.first + (start + i) % count;
        const std::string path = std::string(kLockFolder) + "/" + std::to_string(port);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !bindable(port)) {
            ::close(fd);
            continue;
        }
        heldLocks.push_back(fd);
        return port;
    }
    throw std::runtime_error("no free loopback port left to claim");
}

}  // namespace eq::test
