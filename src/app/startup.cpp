/*
 * Turns settings, route table, logs and service handle into a running process, one step per
 * function. The steps share state through config::settings(), which the first one publishes and
 * later ones read, so the settings must be loaded before the rest. Steps that cannot go on print a
 * message and exit with status 1. At the end control passes to act(), which installs or removes
 * the unit, or runs the task until a stop event.
 */
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/run_task.h"
#include "app/signals.h"
#include "config/load.h"
#include "log/file_log.h"
#include "log/log.h"
#include "log/writer.h"
#include "routes/routes.h"
#include "views/image_library.h"

namespace eq::app {
namespace {

void printLine(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    // Redirected stdout is normally block-buffered, so without the flush the line could stay
    // unseen while the service runs on.
    std::fflush(stdout);
}

}  // namespace

void setupSettings(const char* argv0) {
    config::Settings s;
    s.ExecutableFolder = config::executableFolder(argv0 ? argv0 : "");
    std::string base = config::buildBasePath();
    if (base.empty()) base = s.ExecutableFolder;
    const auto r = config::loadAppIni(base, s);
    if (!r.ok) {
        console::line("setting.Setup, fail to parse 'conf/app.ini': " + base);
        console::line(r.error);
        std::exit(1);
    }
    if (s.app.JwtSecret.empty()) {
        console::line("setting.Setup, JwtSecret of section app in '" + base +
                      "conf/app.ini' is empty: refusing to start (an empty key would make every "
                      "login token forgeable)");
        std::exit(1);
    }
    // Published only after both checks pass, so other code does not see half-loaded settings.
    config::setSettings(std::move(s));
}

std::function<Engine()> buildEngineOrExit() {
    std::shared_ptr<const http::Router> router;
    try {
        router = routes::initRouter();
    } catch (const std::exception& e) {
        console::line(e.what());
        std::exit(1);
    }
    // The table is built once here, on the main thread; each call of the maker hands out another
    // shared reference to it.
    return [router] { return Engine(router); };
}

void setupFileLog() {
    if (const auto err = logging::setup(); !err.empty()) {
        console::line("logging.Setup err: " + err);
        std::exit(1);
    }
}

void warnOpenGroups() {
    if (config::settings().server.NoAuth <= 0) return;
    constexpr const char* kWarning =
        "NoAuth is above 0: the groups /data and /thi answer without a token";
    leveled::warn(kWarning);
    EQ_INFO(kWarning);
}

void startLogWriter() {
    logging::startWriter();
}

void setupConfToml() {
    auto s = config::settings();
    // The path is joined without a separator, so CurrentPath must bring its own trailing slash.
    if (const auto r = config::loadConfToml(s.CurrentPath + "conf/conf.toml", s.conf); !r.ok) {
        console::error("config Init : %v", r.error);
    }
    config::setSettings(std::move(s));
}

void setupImageLibrary(const char* argv0) {
    try {
        views::startImageLibrary(argv0);
    } catch (const std::exception& e) {
        console::line(e.what());
        std::exit(1);
    }
}

SystemdService createServiceOrExit() {
    const auto& srv = config::settings().server;
    auto created = SystemdService::create({srv.ServerName, srv.DisplayName, srv.Description});
    if (auto* err = std::get_if<std::string>(&created)) {
        printLine(*err + " service.New() err " + *err);
        std::exit(1);
    }
    return std::get<SystemdService>(std::move(created));
}

std::string executablePath(const char* argv0) {
    const std::string name = argv0 ? argv0 : "";
    const std::string folder = config::executableFolder(name);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "eqserver" is kept whole;
    // "./eqserver" also gives "eqserver".
    return folder + name.substr(name.rfind('/') + 1);
}

int act(const std::string& first, const SystemdService& service, const std::string& executable,
        std::function<Engine()> buildEngine) {
    if (first == "install") {
        const auto err = service.install(executable);
        printLine(err.empty() ? "install success" : "install err " + err);
        return err.empty() ? 0 : 1;
    }
    if (first == "remove") {
        const auto err = service.uninstall();
        printLine(err.empty() ? "Uninstall success" : "Uninstall err " + err);
        return err.empty() ? 0 : 1;
    }
    // Any other first argument, an empty one included, runs the service.
    RunTask task(std::move(buildEngine));
    task.start();
    // A failure raised before this wait is not lost: SIGUSR1 is blocked since main began and stays
    // pending until taken here.
    const StopEvent stop = waitForStop();
    // The access lines of the requests answered so far come before the stop line.
    logging::flushWriter();
    if (!stop.failed) printLine("程序被关闭");
    // Listeners first, then the ERP drain, then the background components (see RunTask::stop).
    task.stop();
    // Lines of the requests and jobs that ended meanwhile reach the files before main returns.
    logging::stopWriter();
    return stop.failed ? stop.status : 0;
}

}  // namespace eq::app
