#pragma once
// Loading of conf/app.ini and conf/conf.toml into the settings records, and the base folder.
#include <optional>
#include <string>
#include <string_view>

#include "config/ini.h"
#include "config/settings.h"

namespace eq::config {

// The base folder fixed at build time (CMake cache EQ_BASE_PATH), possibly empty.
std::string buildBasePath();

// The folder of the running executable, ending in "/": argv0 looked up on PATH when it holds
// no "/", made absolute against the working folder and cut after its last "/". Symbolic links
// are not resolved. Empty when it cannot be found.
std::string executableFolder(std::string_view argv0);

// Maps the sections app, server, database and comm onto the records and converts units
// (ImageMaxSize MiB -> bytes, CrtPath/KeyPath below currentPath). Missing sections and keys,
// and values that do not read as their type, leave zero values.
void mapAppIni(const IniFile& ini, const std::string& currentPath, Settings& out);

struct LoadResult final {
    bool ok = false;
    std::string error;
};

// Reads currentPath + "conf/app.ini" into out (CurrentPath set as given).
LoadResult loadAppIni(const std::string& currentPath, Settings& out);

// Reads a TOML file into a Config; on failure the Config stays all zero.
LoadResult loadConfToml(const std::string& path, Config& out);
// The same for the file's text; `path` names the file in the error.
LoadResult parseConfToml(std::string_view text, const std::string& path, Config& out);

// Conversions used by the mapping, exposed for tests.
std::optional<std::int64_t> parseInteger(std::string_view text);
std::optional<std::uint64_t> parseUnsigned(std::string_view text);
std::optional<bool> parseBoolean(std::string_view text);
std::vector<std::string> parseList(std::string_view text);

}  // namespace eq::config
