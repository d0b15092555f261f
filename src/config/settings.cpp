/*
 * Holds the process-wide settings without a lock, so setSettings must not run while another thread
 * uses settings().
 */
#include "config/settings.h"

namespace eq::config {
namespace {
Settings g_settings;
}

const Settings& settings() {
    return g_settings;
}
void setSettings(Settings s) {
    g_settings = std::move(s);
}

// A negative time-out also gives 30 seconds.
std::chrono::seconds outgoingHttpTimeout(const HttpConfig& http) {
    return http.TimeOut > 0 ? std::chrono::seconds(http.TimeOut) : std::chrono::seconds(30);
}

}  // namespace eq::config
