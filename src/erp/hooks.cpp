#include "erp/hooks.h"

#include <atomic>
#include <utility>

#include "erp/background.h"

namespace eq::erp {

namespace {

constexpr std::size_t kWorkers = 4;
constexpr std::size_t kQueueCapacity = 1024;

BackgroundExecutor& executor() {
    static BackgroundExecutor instance(kWorkers, kQueueCapacity);
    return instance;
}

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
    executor().submit("EASBillSync",
                      [h = std::move(h), type, code = std::move(billCode),
                       statue = std::move(statue)] { h->EASBillSync(type, code, statue); });
}

void startNextService(json::Json entries) {
    auto h = hooks();
    if (h == defaultHooks()) return;
    executor().submit("NextService", [h = std::move(h), entries = std::move(entries)] {
        h->NextService(entries);
    });
}

void startBillType(json::Json body) {
    auto h = hooks();
    if (h == defaultHooks()) return;
    executor().submit("BillType",
                      [h = std::move(h), body = std::move(body)] { h->BillType(body); });
}

void waitForHooks() {
    executor().waitIdle();
}

}  // namespace eq::erp
