#pragma once
// Runs the built eqserver as a child process from a temporary base folder.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace eq::test {

// A temporary base folder with the executable linked into it and conf/ below.
class ServiceFolder final {
public:
    ServiceFolder();
    ~ServiceFolder();
    const std::filesystem::path& path() const { return dir_; }
    std::string executable() const { return (dir_ / "eqserver").string(); }
    void write(const std::string& relative, const std::string& text) const;
    // conf/app.ini with the given server section lines added to a working default.
    void writeAppIni(const std::string& serverLines, const std::string& appLines = "") const;

private:
    std::filesystem::path dir_;
};

class Child final {
public:
    Child(const ServiceFolder& folder, std::vector<std::string> args,
          std::map<std::string, std::string> env = {});
    ~Child();
    void signal(int sig) const;
    pid_t pid() const { return pid_; }
    // Waits (bounded) for the end; returns the exit status, -1 when killed by a signal.
    int wait();
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::filesystem::path outPath_, errPath_;
};

int freePort();
// True once something answers on 127.0.0.1:port (bounded wait).
bool waitForPort(int port);
bool portOpen(int port);

}  // namespace eq::test
