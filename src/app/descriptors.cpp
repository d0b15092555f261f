#include "app/descriptors.h"

#include <sys/resource.h>

#include <algorithm>
#include <string>

#include "log/log.h"

namespace eq::app {

namespace {

// Descriptors kept aside for the database pools, the log files, the event loops, the listening
// sockets and the background tasks.
constexpr rlim_t kReserved = 256;
// A connection's socket plus the temporary file of an upload or the file of an answer.
constexpr rlim_t kPerConnection = 2;

}  // namespace

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t connectionsWithinDescriptors(std::size_t wanted, std::size_t listeners) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    const rlim_t usable =
        limit.rlim_cur > kReserved * 2 ? limit.rlim_cur - kReserved : limit.rlim_cur / 2;
    const rlim_t allowed =
        std::max<rlim_t>(1, usable / kPerConnection / std::max<std::size_t>(1, listeners));
    if (wanted <= allowed) return wanted;
    const std::string text = "MaxConnections " + std::to_string(wanted) + " lowered to " +
                             std::to_string(allowed) + ": the open-file limit is " +
                             std::to_string(limit.rlim_cur);
    console::line(text);
    EQ_INFO(text);
    return static_cast<std::size_t>(allowed);
}

}  // namespace eq::app
