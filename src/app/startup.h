#pragma once
// Start-up steps of the service, called in order by main(). Each step that cannot go on prints
// its message and ends the process.
#include <functional>
#include <string>

#include "app/listener.h"
#include "app/service.h"

namespace eq::app {

// Base folder (build setting, else the executable's folder) and conf/app.ini below it.
// Ends the process with status 1 when the file cannot be read or JwtSecret is empty.
void setupSettings(const char* argv0);

// Builds the route table (which refuses an unknown RunMode: message, status 1) and returns
// the maker of the request dispatcher that the run task calls.
std::function<Engine()> buildEngineOrExit();

// Opens the dated log file and starts its reopen task; status 1 on failure.
void setupFileLog();
// With NoAuth above 0: a warning on standard error and in the file log (so after setupFileLog)
// that the open groups answer without a token.
void warnOpenGroups();

// Starts the background writer of the file log and the access log. The lines written before
// (start-up messages, the NoAuth warning) were written at once, so they are in the file as
// soon as the service listens. The run path of act() drains and joins it at the stop signal; a
// fatal exit or any other end of the process drains it too.
void startLogWriter();

// Reads conf/conf.toml below the base folder; a failure is printed and start-up goes on.
void setupConfToml();

// Starts the image library that makes the picture thumbnails; status 1 when it cannot start.
void setupImageLibrary(const char* argv0);

// The OS-service handle for ServerName, DisplayName and Description; on failure prints
// "<error> service.New() err <error>" and ends the process with status 1.
SystemdService createServiceOrExit();

// The absolute path of the running executable as it was started (links not resolved).
std::string executablePath(const char* argv0);

// Acts on the first argument: "install", "remove", or run until a stop signal. Returns the
// process's exit status.
// buildEngine is called by the run task to make the request dispatcher.
int act(const std::string& first, const SystemdService& service, const std::string& executable,
        std::function<Engine()> buildEngine);

}  // namespace eq::app
