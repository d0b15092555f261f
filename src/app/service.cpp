#include "app/service.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "log/safe_text.h"

extern char** environ;

namespace eq::app {
namespace {

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// One line of a unit file: no line breaks, "%" doubled (systemd expands specifiers in every
// value). ExecStart= is read as words, so its path is quoted (a folder may hold blanks);
// WorkingDirectory= takes the rest of the line and cannot be quoted.
std::string unitValue(const std::string& v) {
    std::string out;
    for (const char c : v) {
        out += c == '\n' || c == '\r' ? ' ' : c;
        if (c == '%') out += '%';
    }
    return out;
}

struct UnitPaths final {
    std::string executable;
    std::string folder;
};

// The executable as the unit names it: absolute and normalised ("/srv/eqserver/./eqserver",
// which `./eqserver install` gives, is refused by systemd for WorkingDirectory=). A symbolic link
// is kept as it is, so the unit starts the program under the same name and base folder; only a
// ".." is resolved on the disk, because dropping it by text is wrong after a link.
std::variant<UnitPaths, std::string> unitPaths(const std::string& executable) {
    namespace fs = std::filesystem;
    const fs::path given(executable);
    if (!given.is_absolute()) {
        return "the executable's path is not known (started as " + logging::safeText(executable) +
               ")";
    }
    fs::path normal = given.lexically_normal();
    if (std::any_of(given.begin(), given.end(), [](const fs::path& p) { return p == ".."; })) {
        std::error_code ec;
        const fs::path folder = fs::canonical(given.parent_path(), ec);
        if (ec) {
            return "cannot resolve " + logging::safeText(given.parent_path().string()) + ": " +
                   ec.message();
        }
        normal = folder / given.filename();
    }
    for (const unsigned char c : normal.string()) {
        // systemd refuses these in an executable's path ("contains special characters") and has
        // no way to write a line break in WorkingDirectory=.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '\'') {
            return "the executable's path " + logging::safeText(normal.string()) +
                   " holds a quote, a backslash or a control character, which a systemd unit "
                   "cannot name; move the base folder";
        }
    }
    return UnitPaths{normal.string(), normal.parent_path().string()};
}

bool plainUnitName(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '@';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::variant<SystemdService, std::string> SystemdService::create(ServiceDefinition definition) {
    if (definition.name.empty()) return std::string("service name (ServerName) is empty");
    if (!plainUnitName(definition.name)) {
        return "service name (ServerName) " + definition.name +
               " is not a valid unit name (letters, digits, - _ . @)";
    }
    return SystemdService(std::move(definition));
}

std::string SystemdService::unitPath() const {
    return env("EQ_SYSTEMD_DIR", "/etc/systemd/system") + "/" + def_.name + ".service";
}

std::string SystemdService::unitText(const std::string& executable,
                                     const std::string& folder) const {
    std::string t;
    t += "# " + unitValue(def_.displayName) + "\n";
    t += "[Unit]\n";
    t +=
        "Description=" + unitValue(def_.description.empty() ? def_.displayName : def_.description) +
        "\n";
    // Started once the network is up and after a database server of the same machine, so that
    // the first requests do not meet a database that is still starting (units that do not
    // exist are ignored).
    t += "Wants=network-online.target\n";
    t += "After=network-online.target mariadb.service mysql.service\n\n";
    t += "[Service]\n";
    t += "Type=simple\n";
    t += "ExecStart=\"" + unitValue(executable) + "\"\n";
    t += "WorkingDirectory=" + unitValue(folder) + "\n";
    // systemd's default of 1024 descriptors is far below what MaxConnections and their
    // uploads need; start-up raises the soft limit to this hard one.
    t += "LimitNOFILE=65536\n";
    t += "Restart=always\n";
    t += "RestartSec=120\n\n";
    t += "[Install]\n";
    t += "WantedBy=multi-user.target\n";
    return t;
}

std::string SystemdService::systemctl(const std::vector<std::string>& args) const {
    const std::string cmd = env("EQ_SYSTEMCTL", "systemctl");
    std::vector<std::string> all{cmd};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string line;
    for (const auto& a : all) line += (line.empty() ? "" : " ") + a;
    pid_t pid = 0;
    if (const int rc = posix_spawnp(&pid, cmd.c_str(), nullptr, nullptr, argv.data(), environ);
        rc != 0) {
        return line + ": " + std::strerror(rc);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return line + ": " + std::strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return line + ": exit status " + std::to_string(WEXITSTATUS(status));
    return line + ": ended by signal " + std::to_string(WTERMSIG(status));
}

std::string SystemdService::install(const std::string& executable) const {
    namespace fs = std::filesystem;
    const auto paths = unitPaths(executable);
    if (const auto* err = std::get_if<std::string>(&paths)) return *err;
    const auto& [program, folder] = std::get<UnitPaths>(paths);
    const std::string path = unitPath();
    std::error_code ec;
    if (fs::exists(path, ec)) return "Init already exists: " + path;
    // A unit left behind by a failed install would make the next install fail on "already
    // exists" and might start a half-configured service at the next boot.
    const auto undo = [&](std::string err, bool reload) {
        fs::remove(path, ec);
        if (reload) systemctl({"daemon-reload"});
        return err;
    };
    {
        std::ofstream out(path, std::ios::trunc);
        out << unitText(program, folder);
        if (!out.flush()) return undo("cannot write " + path + ": " + std::strerror(errno), false);
    }
    fs::permissions(path, fs::perms(0644), ec);
    if (auto err = systemctl({"daemon-reload"}); !err.empty()) return undo(err, false);
    if (auto err = systemctl({"enable", def_.name + ".service"}); !err.empty()) {
        return undo(err, true);
    }
    return {};
}

std::string SystemdService::uninstall() const {
    namespace fs = std::filesystem;
    const std::string path = unitPath();
    std::error_code ec;
    if (!fs::exists(path, ec)) return "Service is not installed: " + path;
    systemctl({"stop", def_.name + ".service"});  // not running is fine
    if (auto err = systemctl({"disable", def_.name + ".service"}); !err.empty()) return err;
    if (!fs::remove(path, ec)) return "cannot remove " + path + ": " + ec.message();
    return systemctl({"daemon-reload"});
}

}  // namespace eq::app
