#pragma once
// The dated file log: one file below the executable's folder + RuntimeRootPath + LogSavePath,
// named LogSaveName + <now in TimeFormat> + "." + LogFileExt, reopened under the new date every
// 24 hours counted from set-up. Lines are written with EQ_INFO / EQ_ERROR (log/log.h).
#include <chrono>
#include <string>

#include "config/settings.h"

namespace eq::logging {

struct LogPlace final {
    std::string folder;  // ends in "/" when the keys do
    std::string name;
};

// Folder and file name for the given settings and time.
LogPlace logPlace(const config::Settings& s, std::chrono::system_clock::time_point now);

// Opens the log file for the process-wide settings (creating the folder with mode 0755), prints
// the folder on standard error and starts the 24-hour reopen task. On failure returns the
// error text (e.g. "Fail to OpenFile :..."); the caller ends the process. Calling it again
// closes the previous file and task first.
std::string setup();

// Reopens the file now, as the 24-hour task does; the lines written meanwhile all land in the
// old or the new file. A failure keeps the old file and is returned (and printed on the console).
std::string reopenNow();

// Stops the background writer (its queue written first), stops the reopen task and closes the
// file (tests; the process otherwise never closes it).
void shutdown();

}  // namespace eq::logging
