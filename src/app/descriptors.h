#pragma once
// Open-file descriptors: every connection holds one, an upload one more for its temporary file
// and a file answer one for the file. Under a low soft limit (systemd's default is 1024) a flood
// of connections would leave none for a logged-in client's upload.
#include <cstddef>

namespace eq::app {

// Raises the soft limit of open descriptors to the hard one (a start-up step).
void raiseDescriptorLimit();

// The connections a listener may keep open, `wanted` or fewer (0: as many as the limit
// carries), so that `listeners` listeners at their cap still leave descriptors for uploads,
// answered files, the database and the logs. A lowered value is logged.
std::size_t connectionsWithinDescriptors(std::size_t wanted, std::size_t listeners);

}  // namespace eq::app
