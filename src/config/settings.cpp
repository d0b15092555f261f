#include "config/settings.h"

namespace eq::config {
namespace {
Settings g_settings;
}

const Settings& settings() { return g_settings; }
void setSettings(Settings s) { g_settings = std::move(s); }

}  // namespace eq::config
