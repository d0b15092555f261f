// The service's settings files and connection texts: app.ini through the INI reader and the
// settings mapping, conf.toml through its reader, and the DSN parser on the texts both carry.
//
// Input: app.ini text 0xFF conf.toml text 0xFF DSN text.
#include "config/settings.h"

#include <cstdint>
#include <exception>
#include <string>

#include "config/ini.h"
#include "config/load.h"
#include "db/dsn.h"
#include "db/handles.h"
#include "fuzz_input.h"

namespace config = eq::config;

namespace {

void dsn(std::string_view text) {
    try {
        (void)eq::db::parseDsn(text);
    } catch (const std::exception&) {
        // refused: the reason is the service's answer
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    eq::fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = eq::fuzz::fields(eq::fuzz::text(data, size), 3);

    const config::IniResult ini = config::parseIni(f[0]);
    if (ini.file) {
        config::Settings settings;
        config::mapAppIni(*ini.file, "/srv/eq/", settings);
        dsn(eq::db::dbsConnectionText(settings.database));
    }
    config::Config conf;
    if (config::parseConfToml(f[1], "conf.toml", conf).ok) dsn(conf.db.DSN);
    dsn(f[2]);
    return 0;
}
