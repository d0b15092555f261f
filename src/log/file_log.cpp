#include "log/file_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "log/log.h"
#include "log/time_layout.h"
#include "log/writer.h"

namespace eq::logging {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::array<std::string_view, 5> kLevels = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

std::string dateTimeHead(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    return buf;
}

std::string baseName(std::string_view file) {
    const auto slash = file.rfind('/');
    return std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
}

// Creates the folder with its parents (mode 0755) and opens the file for appending.
std::string openLogFile(const LogPlace& place, FilePtr& out) {
    const std::string& folder = place.folder;
    struct stat st {};
    if (!folder.empty() && ::stat(folder.c_str(), &st) != 0 && errno == EACCES) {
        return "file.CheckPermission Permission denied src: " + folder;
    }
    if (!folder.empty()) {
        std::error_code ec;
        const auto old = ::umask(022);
        std::filesystem::create_directories(folder, ec);
        ::umask(old);
        if (ec) return "file.IsNotExistMkDir src: " + folder + ", err: " + ec.message();
    }
    const std::string path = folder + place.name;
    std::FILE* f = std::fopen(path.c_str(), "a+");
    if (!f) return "Fail to OpenFile :open " + path + ": " + std::strerror(errno);
    out.reset(f);
    return {};
}

class FileLog final {
public:
    // Writes whole lines (one call of the writer's batch) and flushes them. The reopen swaps
    // the file under the same lock, so a batch lands wholly in the old or in the new file.
    void writeText(std::string_view text) {
        const std::lock_guard lock(mu_);
        std::FILE* out = file_ ? file_.get() : stderr;
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
    }

    std::string open() {
        stopTask();
        const auto place = logPlace(config::settings(), std::chrono::system_clock::now());
        FilePtr f;
        if (auto err = openLogFile(place, f); !err.empty()) return err;
        {
            const std::lock_guard lock(mu_);
            file_ = std::move(f);
        }
        // Headed by the date like every other start-up line on standard error.
        console::line(place.folder);
        task_ = std::jthread([this](std::stop_token st) { reopenLoop(st); });
        return {};
    }

    std::string reopen() {
        const auto place = logPlace(config::settings(), std::chrono::system_clock::now());
        FilePtr f;
        if (auto err = openLogFile(place, f); !err.empty()) {
            console::line("logging.Setup err: " + err);
            return err;
        }
        FilePtr old;
        {
            const std::lock_guard lock(mu_);
            old = std::exchange(file_, std::move(f));
        }
        return {};  // old closes here, outside the lock and after the switch
    }

    void close() {
        stopTask();
        const std::lock_guard lock(mu_);
        file_.reset();
    }

    ~FileLog() { stopTask(); }

private:
    void stopTask() {
        if (task_.joinable()) {
            task_.request_stop();
            wake_.notify_all();
            task_.join();
        }
    }

    void reopenLoop(std::stop_token st) {
        std::mutex m;
        std::unique_lock lock(m);
        while (!st.stop_requested()) {
            wake_.wait_for(lock, st, std::chrono::hours(24), [] { return false; });
            if (st.stop_requested()) return;
            reopen();  // a failure keeps the old file; the service goes on
        }
    }

    std::mutex mu_;
    FilePtr file_;
    std::condition_variable_any wake_;
    std::jthread task_;
};

std::string lineText(Level level, std::string_view file, int line, std::string_view values) {
    std::string text = "[";
    text += kLevels[static_cast<int>(level)];
    text += "]";
    if (!file.empty() && line > 0) {
        text += "[" + baseName(file) + ":" + std::to_string(line) + "]";
    }
    text += dateTimeHead(std::chrono::system_clock::now());
    text += "[";
    text += values;
    text += "]\n";
    return text;
}

void writeStdoutNow(std::string_view text) {
    // One fwrite per batch: lines from concurrent requests never interleave.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The file log and the writer that feeds it (and standard output). The writer is declared
// last, so at process exit it is stopped (its queue written) before the file closes.
struct Logs final {
    FileLog file;
    LogWriter writer{[this](Output output, std::string_view text) {
        if (output == Output::FileLog) {
            file.writeText(text);
        } else {
            writeStdoutNow(text);
        }
    }};
};

Logs& logs() {
    static Logs l;
    return l;
}

FileLog& fileLog() {
    return logs().file;
}

}  // namespace

LogPlace logPlace(const config::Settings& s, std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return {s.ExecutableFolder + s.app.RuntimeRootPath + s.app.LogSavePath,
            s.app.LogSaveName + formatTimeLayout(s.app.TimeFormat, tm) + "." + s.app.LogFileExt};
}

std::string setup() {
    logs().writer.flush();  // lines handed over before go to the file they were meant for
    return fileLog().open();
}
std::string reopenNow() {
    return fileLog().reopen();
}
void shutdown() {
    logs().writer.stop();  // queued lines reach the file before it closes
    fileLog().close();
}

void write(Level level, std::string_view file, int line, std::string_view values) {
    logs().writer.submit(Output::FileLog, lineText(level, file, line, values));
}

void startWriter() {
    logs().writer.start();
}
void stopWriter() {
    logs().writer.stop();
}
void flushWriter() {
    logs().writer.flush();
}
void writeStdout(std::string text) {
    logs().writer.submit(Output::Stdout, std::move(text));
}

}  // namespace eq::logging
