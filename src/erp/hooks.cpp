/*
 * Hands ERP calls from the request threads to one background executor, through a process-wide
 * Hooks object that can be exchanged at run time. Each start function takes the installed object,
 * returns at once if it is the default, and otherwise queues two closures: one that makes the call
 * and one that reports it as not sent. The stop functions act on that same executor.
 */
#include "erp/hooks.h"

#include <atomic>
#include <memory>
#include <tuple>
#include <utility>

#include "erp/background.h"
#include "log/log.h"

namespace eq::erp {

namespace {

// With more than one worker, hook calls may overlap and finish out of order, so an implementation
// must allow concurrent use.
constexpr std::size_t kWorkers = 4;
constexpr std::size_t kQueueCapacity = 1024;

BackgroundExecutor& executor() {
    static BackgroundExecutor instance(kWorkers, kQueueCapacity);
    return instance;
}

// One shared instance, because "nothing installed" is detected by comparing pointers with it. A
// separately made plain Hooks would count as installed.
std::shared_ptr<Hooks> defaultHooks() {
    static const auto instance = std::make_shared<Hooks>();
    return instance;
}

std::atomic<std::shared_ptr<Hooks>>& installed() {
    static std::atomic<std::shared_ptr<Hooks>> instance{defaultHooks()};
    return instance;
}

}  // namespace

void Hooks::EASBillSync(int, const json::Json&, const std::string&) {}
void Hooks::NextService(const json::Json&) {}
void Hooks::BillType(const json::Json&) {}
void Hooks::EASBillSyncNotSent(int, const json::Json&, const std::string&) {}
void Hooks::NextServiceNotSent(const json::Json&, const std::string&) {}
void Hooks::BillTypeNotSent(const json::Json&, const std::string&) {}
bool Hooks::mayPostNextService(const json::Json&) const {
    return true;
}
bool Hooks::mayPostBillType(const json::Json&) const {
    return true;
}

// The identity test comes first because the base mayPostNextService answers true, even for the
// no-op default.
bool nextServiceWanted(const json::Json& entries) {
    const auto h = hooks();
    return h != defaultHooks() && h->mayPostNextService(entries);
}

bool billTypeWanted(const json::Json& body) {
    const auto h = hooks();
    return h != defaultHooks() && h->mayPostBillType(body);
}

// Null is replaced by the default before storing, so hooks() never returns null and its callers
// need no check.
void setHooks(std::shared_ptr<Hooks> hooks) {
    installed().store(hooks ? std::move(hooks) : defaultHooks());
}

std::shared_ptr<Hooks> hooks() {
    return installed().load();
}

// While no ERP work is installed the calls would do nothing: they are not queued at all.
void startEASBillSync(int type, json::Json billCode, std::string statue) {
    auto h = hooks();
    if (h == defaultHooks()) return;
    // Both closures share this one constant copy, so copying them does not copy the JSON, and it
    // lives until the last closure is gone.
    auto call = std::make_shared<const std::tuple<int, json::Json, std::string>>(
        type, std::move(billCode), std::move(statue));
    executor().submit(
        "EASBillSync",
        [h, call] { h->EASBillSync(std::get<0>(*call), std::get<1>(*call), std::get<2>(*call)); },
        [h, call](const std::string& reason) {
            h->EASBillSyncNotSent(std::get<0>(*call), std::get<1>(*call), reason);
        });
}

void startNextService(json::Json entries) {
    auto h = hooks();
    if (h == defaultHooks()) return;
    auto shared = std::make_shared<const json::Json>(std::move(entries));
    executor().submit(
        "NextService", [h, shared] { h->NextService(*shared); },
        [h, shared](const std::string& reason) { h->NextServiceNotSent(*shared, reason); });
}

void startBillType(json::Json body) {
    auto h = hooks();
    if (h == defaultHooks()) return;
    auto shared = std::make_shared<const json::Json>(std::move(body));
    executor().submit(
        "BillType", [h, shared] { h->BillType(*shared); },
        [h, shared](const std::string& reason) { h->BillTypeNotSent(*shared, reason); });
}

void waitForHooks() {
    executor().waitIdle();
}

void stopHooks(std::chrono::milliseconds grace) {
    // The count is for the log line only and may change before shutdown. The cast drops fractions:
    // a grace of 1500 ms is logged as 1 s.
    if (const std::size_t n = executor().pending(); n > 0) {
        EQ_INFO("stopping:", n, "ERP postings queued or running get up to",
                std::chrono::duration_cast<std::chrono::seconds>(grace).count(), "s");
    }
    executor().shutdown(grace);
}

bool hooksExpired() {
    return executor().expired();
}

}  // namespace eq::erp
