#include "devices/recorder/client.h"

#include "config/settings.h"
#include "devices/recorder/video_store.h"
#include "http/client.h"
#include "log/log.h"

namespace eq::devices::recorder {
namespace {

constexpr std::size_t kMaxWatchers = 64;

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
        McsVideo stopped;
        stopped.upkeepId = req.data.workNo;
        stopped.endRecord = 1;
        saves_.submit("UpdateOrAddVideo stop", [stopped] { UpdateOrAddVideo(stopped); });
        McsVideo watched;
        watched.empId = req.data.peopleNo;
        watched.deviceId = req.data.devId;
        watched.upkeepId = req.data.workNo;
        startWatcher(std::move(watched));
    }
    return decoded;
}

void RecorderClient::startWatcher(McsVideo v) {
    const std::lock_guard lock(mu_);
    if (stopping_) return;
    // Finished watchers are joined here (at once: they have returned).
    for (auto it = watchers_.begin(); it != watchers_.end();) {
        if (!it->done->load()) {
            ++it;
            continue;
        }
        it->thread.join();
        it = watchers_.erase(it);
    }
    if (running_ >= kMaxWatchers) {
        console::line("service McsGetFiles: too many watchers, work order " +
                      std::to_string(v.upkeepId) + " not watched");
        return;
    }
    ++running_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    watchers_.push_back({done, std::jthread([this, v, done](std::stop_token st) {
                             if (const auto err = McsGetFiles(v, st)) {
                                 console::line("service McsGetFiles " + std::to_string(v.upkeepId) +
                                               ": " + *err);
                             }
                             {
                                 const std::lock_guard l(mu_);
                                 --running_;
                                 cv_.notify_all();
                             }
                             done->store(true);
                         })});
}

bool RecorderClient::sleepFor(std::chrono::milliseconds d, std::stop_token st) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, st, d, [&] { return stopping_; });
}

std::optional<std::string> RecorderClient::McsGetFiles(const McsVideo& v, std::stop_token st) {
    const std::int64_t now = nowSeconds();
    McsFilesRequest q;
    q.sessionId = ep_.sessionId;
    q.st = localDate(now, -1);
    q.et = localDate(now, 1);
    q.did = v.deviceId;
    q.ft = "3";
    q.lt = "-1";
    q.pagesize = "10";
    q.wno = std::to_string(v.upkeepId);
    // Built once; holds the session id, so it never reaches a log line.
    const std::string url = ep_.fileUrl + "/api/GetRecordFileList?" + q.Encode();

    std::vector<McsVideo> rows;
    try {
        rows = QueryVideo(v);
    } catch (const std::exception& e) {
        console::line(std::string("QueryVideo query ") + e.what());
        return std::string(e.what());
    }
    if (rows.empty()) return std::string("no video start record");
    const auto start = localSeconds(rows.front().newCreateTime);
    if (!start) return std::string("no video start time");

    const auto windowNow = [this] {
        return ep_.clock ? ep_.clock() : std::chrono::steady_clock::now();
    };
    const auto deadline = windowNow() + ep_.watchFor;
    while (windowNow() < deadline) {
        if (!sleepFor(ep_.pollEvery, st)) return std::nullopt;  // cancelled
        http::ClientRequest r;
        r.url = url;
        r.timeout = ep_.timeout;
        const http::ClientResult reply = http::Client(ep_.caFile).perform(r);
        if (!reply.ok) return reply.error;
        const auto files = filesOf(reply.body);
        if (!files) continue;
        const auto last = LastMCsFile(*files);
        if (!last) continue;
        const auto fileStart = localSeconds(last->startTime);
        if (!fileStart) {
            console::line("service McsGetFiles");
            continue;
        }
        const std::int64_t diff = *fileStart - *start;
        if (diff < 0 || diff >= 10) continue;
        McsVideo found;
        found.empId = v.empId;
        found.deviceId = v.deviceId;
        found.upkeepId = v.upkeepId;
        found.createTime = rows.front().newCreateTime;
        found.location = ep_.fileUrl + "/files" + last->path;
        return UpdateOrAddVideo(found);
    }
    console::line("service McsGetFiles: no recorded file of work order " +
                  std::to_string(v.upkeepId) + " within the watch time");
    return std::nullopt;
}

void RecorderClient::waitIdle() {
    saves_.waitIdle();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_ == 0; });
}

void RecorderClient::stop() {
    std::list<Watcher> watchers;
    {
        const std::lock_guard lock(mu_);
        stopping_ = true;
        watchers.swap(watchers_);
    }
    cv_.notify_all();
    for (auto& w : watchers) {
        w.thread.request_stop();
        if (w.thread.joinable()) w.thread.join();
    }
    saves_.waitIdle();
}

void setActiveClient(std::shared_ptr<RecorderClient> client) {
    const std::lock_guard lock(activeMu);
    active = std::move(client);
}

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
