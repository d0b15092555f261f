#pragma once
// The video-recorder client: forwards start and stop commands to the recorder's control
// endpoint, keeps the work order's `video` row in background tasks, and after a stop watches
// the recorder's file list for the recorded file. Each stopped recording is watched for at most
// 10 minutes from its stop, polled every 2 seconds; at most 64 watcher threads poll all
// recordings in turn, so a recording beyond that waits for a free thread instead of being
// dropped. Watchers are cancelled and joined by stop().
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "devices/recorder/records.h"
#include "erp/background.h"
#include "http/envelope.h"

namespace eq::devices::recorder {

struct Endpoints final {
    std::string controlUrl;  // McsControlUrl
    std::string fileUrl;     // McsFileUrl
    std::string sessionId;   // McsSessionId (never logged)
    std::string caFile;
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds pollEvery{2000};
    std::chrono::milliseconds watchFor{600000};
    std::size_t maxWatchers = 64;  // threads polling the stopped recordings
    // The clock of the watch window (empty: steady_clock::now); tests count polls with it.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

struct PostResult final {
    std::optional<http::model::Response> response;  // accepted (error 200)
    std::optional<std::string> error;               // transport, reply or refusal
};

// The control endpoint's reply to a command: accepted (its message, code 200) when the body is
// a JSON object whose "error" is 200; otherwise the error (the parser's text, "recorder reply
// is not an object", the reply's message or "recorder error <code>").
PostResult decodePostReply(std::string_view body);

class RecorderClient final {
public:
    explicit RecorderClient(Endpoints endpoints);
    ~RecorderClient();
    RecorderClient(const RecorderClient&) = delete;
    RecorderClient& operator=(const RecorderClient&) = delete;

    PostResult McsPostHttp(const McsPostDataReq& req);
    // Runs the watcher for the stopped recording in the calling thread; the error that ended it.
    std::optional<std::string> McsGetFiles(const McsVideo& v, std::stop_token st);
    // Waits until the queued row saves are written and every watcher has ended (tests).
    void waitIdle();
    // Cancels the watchers and joins them and the saves.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Watch;
    enum class Turn { Again, Done };

    Watch newWatch(const McsVideo& v) const;
    // The watch window's clock: the injected one, else the steady clock.
    Clock::time_point windowNow() const { return ep_.clock ? ep_.clock() : Clock::now(); }
    // One poll of a watched recording (its start read first); Done when it ended, with the
    // error that ended it, if any.
    Turn poll(Watch& w, std::optional<std::string>& error) const;
    void startWatcher(McsVideo v);
    // A watcher thread: polls whichever recording is due next until none is left.
    void watchLoop();
    bool sleepFor(std::chrono::milliseconds d, std::stop_token st);

    const Endpoints ep_;
    erp::BackgroundExecutor saves_{2, 256};
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::list<Watch> watches_;  // waiting for their next poll
    std::size_t polling_ = 0;   // taken out of watches_ by a thread, being polled
    struct Watcher final {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::list<Watcher> watchers_;
    std::size_t running_ = 0;  // watcher threads not yet returned
    bool stopping_ = false;
};

// The client the recorder routes use.
void setActiveClient(std::shared_ptr<RecorderClient> client);
std::shared_ptr<RecorderClient> activeClient();
// Endpoints from the settings ([server] Mcs*, CaFile; conf.toml [http] timeout).
Endpoints endpointsFromSettings();

}  // namespace eq::devices::recorder
