/*
 * Sends commands to the recorder and keeps the work order's row in step with them. McsPostHttp()
 * forwards a command; once it is accepted, a start or stop is saved through saves_, and a stop
 * also goes to startWatcher(). Watches wait in watches_, from which the watchLoop() threads take
 * the one due next, run poll() without the lock and put it back while no file matches. mu_ guards
 * the lists, the counters and stopping_. stop() is final, as stopping_ is never reset.
 */
#include "devices/recorder/client.h"

#include <algorithm>

#include "config/settings.h"
#include "devices/recorder/video_store.h"
#include "http/client.h"
#include "log/log.h"

namespace eq::devices::recorder {
namespace {

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::mutex activeMu;
std::shared_ptr<RecorderClient> active;

}  // namespace

PostResult decodePostReply(std::string_view text) {
    json::Json body;
    try {
        body = json::parse(text);
    } catch (const std::exception& e) {
        return {std::nullopt, std::string(e.what())};
    }
    if (!body.is_object()) return {std::nullopt, std::string("recorder reply is not an object")};
    http::model::Response out;
    const auto msg = body.find("message");
    out.Message = msg != body.end() && msg->is_string() ? msg->get<std::string>() : std::string();
    const auto err = body.find("error");
    // A missing or non-integer "error" counts as 0, so {"error":"200"} is refused with "recorder
    // error 0".
    const std::int64_t code =
        err != body.end() && err->is_number_integer() ? err->get<std::int64_t>() : std::int64_t{0};
    out.Code = code;
    if (code != 200) {
        // A refused command writes no row and is answered as a failure with its message.
        return {std::nullopt,
                out.Message.empty() ? "recorder error " + std::to_string(code) : out.Message};
    }
    return {std::move(out), std::nullopt};
}

RecorderClient::RecorderClient(Endpoints endpoints) : ep_(std::move(endpoints)) {}

RecorderClient::~RecorderClient() {
    stop();
}

PostResult RecorderClient::McsPostHttp(const McsPostDataReq& req) {
    http::ClientRequest r;
    r.method = "POST";
    r.url = ep_.controlUrl + "/api/postData";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = json::dump(req.toJson());
    r.timeout = ep_.timeout;
    const http::ClientResult reply = http::Client(ep_.caFile).perform(r);
    if (!reply.ok) return {std::nullopt, reply.error};
    PostResult decoded = decodePostReply(reply.body);
    if (!decoded.response) return decoded;
    const std::string now = localText(nowSeconds());
    if (req.method == "startRecord") {
        McsVideo v;
        v.empId = req.data.peopleNo;
        v.deviceId = req.data.devId;
        v.upkeepId = req.data.workNo;
        v.newCreateTime = now;
        v.endRecord = 2;
        saves_.submit("UpdateOrAddVideo start", [v] { UpdateOrAddVideo(v); });
    } else if (req.method == "stopRecord") {
        // Only the key and the state are set, so updating an existing row leaves its start time
        // and other ids as they are.
        McsVideo stopped;
        stopped.upkeepId = req.data.workNo;
        stopped.endRecord = 1;
        saves_.submit("UpdateOrAddVideo stop", [stopped] { UpdateOrAddVideo(stopped); });
        // These three ids are the filter that poll() passes to QueryVideo(); the unset fields do
        // not narrow it.
        McsVideo watched;
        watched.empId = req.data.peopleNo;
        watched.deviceId = req.data.devId;
        watched.upkeepId = req.data.workNo;
        startWatcher(std::move(watched));
    }
    return decoded;
}

struct RecorderClient::Watch final {
    McsVideo v;
    std::string url;  // holds the session id, so it never reaches a log line
    Clock::time_point deadline;
    Clock::time_point due;
    bool started = false;  // the recording's start has been read
    std::string startText;
    std::int64_t start = 0;
};

RecorderClient::Watch RecorderClient::newWatch(const McsVideo& v) const {
    const std::int64_t now = nowSeconds();
    McsFilesRequest q;
    q.sessionId = ep_.sessionId;
    // From yesterday to tomorrow, so a recording begun before midnight stays in range: on
    // 2024-03-01 the query asks for 2024-02-29 to 2024-03-02.
    q.st = localDate(now, -1);
    q.et = localDate(now, 1);
    q.did = v.deviceId;
    q.ft = "3";
    q.lt = "-1";
    q.pagesize = "10";
    q.wno = std::to_string(v.upkeepId);
    Watch w;
    w.v = v;
    w.url = ep_.fileUrl + "/api/GetRecordFileList?" + q.Encode();
    const auto t = Clock::now();
    // The deadline runs on the replaceable window clock, while due needs the steady clock because
    // watchLoop() compares it with Clock::now() and sleeps until it.
    w.deadline = windowNow() + ep_.watchFor;
    w.due = t + ep_.pollEvery;
    return w;
}

RecorderClient::Turn RecorderClient::poll(Watch& w, std::optional<std::string>& error) const {
    // Done on the first poll and kept for the later ones; a missing row or an unreadable start
    // time ends the watch.
    if (!w.started) {
        std::vector<McsVideo> rows;
        try {
            rows = QueryVideo(w.v);
        } catch (const std::exception& e) {
            console::line(std::string("QueryVideo query ") + e.what());
            error = e.what();
            return Turn::Done;
        }
        if (rows.empty()) {
            error = "no video start record";
            return Turn::Done;
        }
        const auto start = localSeconds(rows.front().newCreateTime);
        if (!start) {
            error = "no video start time";
            return Turn::Done;
        }
        w.started = true;
        w.startText = rows.front().newCreateTime;
        w.start = *start;
    }
    // Running out of time is logged here and leaves error unset, so the callers see Done without
    // an error.
    if (windowNow() >= w.deadline) {
        console::line("service McsGetFiles: no recorded file of work order " +
                      std::to_string(w.v.upkeepId) + " within the watch time");
        return Turn::Done;
    }
    http::ClientRequest r;
    r.url = w.url;
    r.timeout = ep_.timeout;
    const http::ClientResult reply = http::Client(ep_.caFile).perform(r);
    // A transport error ends the watch, whereas a reply without a usable file only leads to
    // another poll.
    if (!reply.ok) {
        error = reply.error;
        return Turn::Done;
    }
    const auto files = filesOf(reply.body);
    if (!files) return Turn::Again;
    const auto last = LastMCsFile(*files);
    if (!last) return Turn::Again;
    const auto fileStart = localSeconds(last->startTime);
    if (!fileStart) {
        console::line("service McsGetFiles");
        return Turn::Again;
    }
    const std::int64_t diff = *fileStart - w.start;
    // The file must begin within the 10 seconds from the row's start time: for a start at
    // 10:00:05, files from 10:00:05 to 10:00:14 match, while 10:00:04 or 10:00:15 leads to another
    // poll.
    if (diff < 0 || diff >= 10) return Turn::Again;
    // endRecord and newCreateTime stay unset, so the save leaves the row's state and recorded
    // start alone.
    McsVideo found;
    found.empId = w.v.empId;
    found.deviceId = w.v.deviceId;
    found.upkeepId = w.v.upkeepId;
    found.createTime = w.startText;
    found.location = ep_.fileUrl + "/files" + last->path;
    error = UpdateOrAddVideo(found);
    return Turn::Done;
}

void RecorderClient::startWatcher(McsVideo v) {
    const std::lock_guard lock(mu_);
    if (stopping_) return;
    // Finished watcher threads are joined here (at once: they have returned).
    for (auto it = watchers_.begin(); it != watchers_.end();) {
        // done is set after watchLoop() has returned and released mu_, so joining with mu_ held
        // cannot deadlock.
        if (!it->done->load()) {
            ++it;
            continue;
        }
        it->thread.join();
        it = watchers_.erase(it);
    }
    watches_.push_back(newWatch(v));
    cv_.notify_all();
    // One more thread while every running one has a recording of its own and the cap allows;
    // beyond the cap the recording waits for the next free thread.
    if (running_ >= std::max<std::size_t>(1, ep_.maxWatchers) ||
        running_ >= watches_.size() + polling_) {
        return;
    }
    // Reached, for example, when one thread is polling and a second recording waits (1 < 1 + 1); a
    // maxWatchers of 0 still allows one thread. Counting under mu_ before the thread runs lets the
    // next call see it.
    ++running_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    watchers_.push_back({done, std::jthread([this, done] {
                             watchLoop();
                             done->store(true);
                         })});
}

void RecorderClient::watchLoop() {
    std::unique_lock lock(mu_);
    // A thread leaves when no recording waits, even if another is being polled; the thread polling
    // that one puts it back and carries on with it.
    while (!stopping_ && !watches_.empty()) {
        auto next = watches_.begin();
        for (auto it = watches_.begin(); it != watches_.end(); ++it) {
            if (it->due < next->due) next = it;
        }
        if (next->due > Clock::now()) {
            // Woken early by a new recording or by stop(); then look again. The time is copied:
            // while this thread waits, another may take that recording out of the list.
            const Clock::time_point due = next->due;
            cv_.wait_until(lock, due);
            continue;
        }
        Watch w = std::move(*next);
        watches_.erase(next);
        // Keeps the recording counted for waitIdle() and startWatcher() while it is out of the
        // list.
        ++polling_;
        lock.unlock();
        std::optional<std::string> error;
        const Turn turn = poll(w, error);
        if (turn == Turn::Done && error) {
            console::line("service McsGetFiles " + std::to_string(w.v.upkeepId) + ": " + *error);
        }
        lock.lock();
        --polling_;
        if (turn == Turn::Again) {
            w.due = Clock::now() + ep_.pollEvery;
            watches_.push_back(std::move(w));
        }
        cv_.notify_all();
    }
    // Still under the lock that saw the list empty, so startWatcher() cannot count on a thread
    // that is leaving.
    --running_;
    cv_.notify_all();
}

bool RecorderClient::sleepFor(std::chrono::milliseconds d, std::stop_token st) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, st, d, [&] { return stopping_; });
}

std::optional<std::string> RecorderClient::McsGetFiles(const McsVideo& v, std::stop_token st) {
    Watch w = newWatch(v);
    std::optional<std::string> error;
    do {
        if (!sleepFor(ep_.pollEvery, st)) return std::nullopt;  // cancelled
    } while (poll(w, error) == Turn::Again);
    return error;
}

void RecorderClient::waitIdle() {
    // A found file is saved by the watcher thread itself, not through saves_, so the wait for the
    // watches below covers it.
    saves_.waitIdle();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return (watches_.empty() && polling_ == 0) || stopping_; });
}

void RecorderClient::stop() {
    std::list<Watcher> watchers;
    {
        const std::lock_guard lock(mu_);
        stopping_ = true;
        // Swapped out so that the joins below run without mu_, which the threads need in order to
        // finish.
        watchers.swap(watchers_);
    }
    cv_.notify_all();
    for (auto& w : watchers) {
        if (w.thread.joinable()) w.thread.join();
    }
    {
        const std::lock_guard lock(mu_);
        // Cleared after the joins, because a poll in progress during stop() may still have put its
        // recording back.
        watches_.clear();
    }
    saves_.waitIdle();
}

void setActiveClient(std::shared_ptr<RecorderClient> client) {
    const std::lock_guard lock(activeMu);
    active = std::move(client);
}

// The caller's copy keeps the client alive for its call even when setActiveClient() replaces it
// meanwhile.
std::shared_ptr<RecorderClient> activeClient() {
    const std::lock_guard lock(activeMu);
    return active;
}

Endpoints endpointsFromSettings() {
    const auto& s = config::settings();
    Endpoints e;
    e.controlUrl = s.server.McsControlUrl;
    e.fileUrl = s.server.McsFileUrl;
    e.sessionId = s.server.McsSessionId;
    e.caFile = s.server.CaFile;
    e.timeout = config::outgoingHttpTimeout(s.conf.http);
    return e;
}

}  // namespace eq::devices::recorder
