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
// LimitNOFILE of the unit that `install` writes.
constexpr rlim_t kUnitLimit = 65536;

}  // namespace

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t connectionsWithinDescriptors(std::size_t wanted, std::size_t listeners) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = RLIM_INFINITY;
    // Without a limit, as many as the installed unit's would carry.
    const rlim_t open = limit.rlim_cur == RLIM_INFINITY ? kUnitLimit : limit.rlim_cur;
    const rlim_t usable = open > kReserved * 2 ? open - kReserved : open / 2;
    const rlim_t allowed =
        std::max<rlim_t>(1, usable / kPerConnection / std::max<std::size_t>(1, listeners));
    if (wanted == 0) return static_cast<std::size_t>(allowed);
    if (wanted <= allowed || limit.rlim_cur == RLIM_INFINITY) return wanted;
    const std::string text = "MaxConnections " + std::to_string(wanted) + " lowered to " +
                             std::to_string(allowed) + ": the open-file limit is " +
                             std::to_string(limit.rlim_cur);
    console::line(text);
    EQ_INFO(text);
    return static_cast<std::size_t>(allowed);
}

}  // namespace eq::app
