#include "app/run_task.h"

#include <chrono>

#include "app/erp_service.h"
#include "app/signals.h"
#include "db/handles.h"
#include "devices/discovery/responder.h"
#include "devices/recorder/client.h"
#include "devices/serial/worker.h"
#include "erp/eas/session.h"
#include "jobs/cron_server.h"
#include "jobs/cron_wxwork.h"
#include "log/log.h"
#include "mail/smtp_client.h"
#include "reports/cron_mail.h"
#include "wechat/work/client.h"

namespace eq::app {
namespace {

std::string trimmed(const std::string& s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string address(std::int64_t port) {
    return ":" + std::to_string(port);
}

// A port that cannot be bound ends the process: a second instance must not run on.
bool bindOrFail(Listener& listener, std::int64_t port, const char* what) {
    const auto err = listener.bind(static_cast<int>(port));
    if (err.empty()) return true;
    console::line(std::string(what) + " listen error: " + err);
    failProcess(1);
    return false;
}

// A certificate or key that cannot be used ends the process like a port that cannot be bound:
// a service asked to serve HTTPS must not run on without it. Console and file log.
void failTls(const config::Server& s) {
    const std::string msg =
        "https set-up failed: cannot use certificate " + s.CrtPath + " with key " + s.KeyPath;
    console::line(msg);
    EQ_ERROR(msg);
    failProcess(1);
}

}  // namespace

RunTask::RunTask(std::function<Engine()> buildEngine) : buildEngine_(std::move(buildEngine)) {}

RunTask::~RunTask() {
    stop();
}

void RunTask::start() {
    ++running_;
    task_ = std::jthread([this] {
        run();
        --running_;
    });
}

Listener& RunTask::keep(Listener listener) {
    const std::lock_guard lock(mu_);
    listeners_.push_back(std::make_unique<Listener>(std::move(listener)));
    return *listeners_.back();
}

void RunTask::stop() {
    if (!task_.joinable()) return;
    {
        const std::lock_guard lock(mu_);
        stopping_ = true;
    }
    // A listener may be between bind and serve; stop again until every serving task has ended.
    while (running_ > 0) {
        {
            const std::lock_guard lock(mu_);
            for (auto& l : listeners_) l->stop();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    task_.join();
    if (httpsTask_.joinable()) httpsTask_.join();
    if (discovery_) discovery_->stop();
    if (serial_) {
        devices::serial::setActiveWorker(nullptr);
        serial_->stop();
    }
    if (recorder_) {
        devices::recorder::setActiveClient(nullptr);
        recorder_->stop();
    }
    // No request books any more: the postings queued so far are made, or named in the log. The
    // EAS session and the rest of the background go only after that drain, since a posting
    // still running needs them.
    stopErpService(config::settings().server);
    stopBackground();
}

void RunTask::startBackground(const config::Server& s) {
    // 1. Report scheduler when MailStart is exactly "1".
    if (s.MailStart == "1") {
        cronMail_ = std::make_unique<reports::CronMail>();
        cronMail_->start(s.CronFormula, mail::serverFromSettings());
    }
    // 2. WeChat Work client, sender and scheduler when WXworkStart is exactly "1".
    if (s.WXworkStart == "1") {
        cronWXwork_ =
            std::make_unique<jobs::CronWXwork>(db::dbs(), wechat::work::configFromSettings());
        cronWXwork_->start();
    }
    // 3. Stock-snapshot scheduler, always.
    cronServer_ = std::make_unique<jobs::CronServer>(db::dbs());
    cronServer_->start();
    // 4. EAS session task with the EAS login.
    erp::eas::InitWebS(s.EasName, s.EasPassword, s.EasUrl);
}

// In the reverse order of start.
void RunTask::stopBackground() {
    erp::eas::StopWebS();
    if (cronServer_) cronServer_->stop();
    if (cronWXwork_) cronWXwork_->stop();
    if (cronMail_) cronMail_->stop();
}

void RunTask::run() {
    const auto& s = config::settings().server;
    // Background components start here, in this order, as their areas land:
    // report scheduler when MailStart is "1"; WeChat Work scheduler when WXworkStart is "1";
    // stock-snapshot scheduler; EAS session task; then the HTTP engine; serial worker when
    // PortName is set; discovery responder when Mdns_servicename is not blank (both below).
    try {
        startBackground(s);
    } catch (const std::exception& e) {
        // A scheduler that cannot start never stops the service.
        console::line(std::string("background start-up failed: ") + e.what());
        EQ_ERROR("background start-up failed:", e.what());
    }
    try {
        dispatcher_ = buildEngine_();
    } catch (const std::exception& e) {
        console::line(std::string("cannot build the HTTP engine: ") + e.what());
        failProcess(1);
        return;
    }
    {
        const std::lock_guard lock(mu_);
        if (stopping_) return;
        // The recorder client (its row saves and file watchers) serves the /mcs routes.
        recorder_ = std::make_shared<devices::recorder::RecorderClient>(
            devices::recorder::endpointsFromSettings());
        devices::recorder::setActiveClient(recorder_);
        if (!config::settings().comm.PortName.empty()) {
            serial_ = std::make_shared<devices::serial::SerialWorker>(config::settings().comm);
            devices::serial::setActiveWorker(serial_);
            serial_->start();
        }
        if (const std::string name = trimmed(s.Mdns_servicename); !name.empty()) {
            discovery_ = std::make_unique<devices::discovery::DiscoveryResponder>(
                name, static_cast<int>(s.Mdns_serviceport));
            if (!discovery_->start()) discovery_.reset();  // the HTTP service runs on
        }
    }
    const std::string httpAddr = address(s.HttpPort);
    const std::string httpsAddr = address(s.HttpsPort);
    if (s.Https == 1) {
        console::line("[info] start https server listening port " + httpsAddr);
        Listener& https = keep(Listener::tls(s, dispatcher_));
        if (!https.valid()) return failTls(s);
        if (bindOrFail(https, s.HttpsPort, "https")) https.serve();
    } else if (s.Https == 2) {
        console::line("[info] start https & http  server listening port https " + httpsAddr +
                      ", http " + httpAddr);
        Listener& https = keep(Listener::tls(s, dispatcher_));
        Listener& http = keep(Listener::plain(s, dispatcher_));
        if (!https.valid()) return failTls(s);
        if (!bindOrFail(https, s.HttpsPort, "https")) return;
        ++running_;
        httpsTask_ = std::jthread([this, &https] {
            https.serve();
            --running_;
        });
        if (bindOrFail(http, s.HttpPort, "net  http")) http.serve();
    } else {
        console::line("[info] start http server listening port " + httpAddr);
        Listener& http = keep(Listener::plain(s, dispatcher_));
        if (bindOrFail(http, s.HttpPort, "net  http")) http.serve();
    }
}

}  // namespace eq::app
