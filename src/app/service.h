#pragma once
// The OS service on Linux: a systemd unit. The unit folder and the systemctl command can be
// replaced through the environment (EQ_SYSTEMD_DIR, default /etc/systemd/system; EQ_SYSTEMCTL,
// default "systemctl"), so that install and remove can run against a test folder.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace eq::app {

struct ServiceDefinition final {
    std::string name;         // ServerName
    std::string displayName;  // DisplayName
    std::string description;  // Description
};

class SystemdService final {
public:
    // Fails (error text) when the name is empty or not usable as a unit name.
    static std::variant<SystemdService, std::string> create(ServiceDefinition definition);

    // Writes and enables the unit that runs `executable` (an absolute path) in its folder; "" on
    // success, else the error, and then no unit is left behind.
    std::string install(const std::string& executable) const;
    // Stops, disables and deletes the unit; "" on success, else the error.
    std::string uninstall() const;

    std::string unitPath() const;

private:
    // The unit file's text for the executable (absolute, normalised) and its folder.
    std::string unitText(const std::string& executable, const std::string& folder) const;
    explicit SystemdService(ServiceDefinition definition) : def_(std::move(definition)) {}
    std::string systemctl(const std::vector<std::string>& args) const;

    ServiceDefinition def_;
};

}  // namespace eq::app
