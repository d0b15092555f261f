#include "erp/sap/after_hook.h"

#include <optional>
#include <vector>

#include "log/log.h"

namespace eq::erp::sap {

using json::Json;

namespace {

using Function = void (Service::*)(const Json&) const;

// One row of the trigger table: the entry name (compared exactly), an optional condition on a
// member of "parammaps" that must be a JSON number equal to one of `values`, and the function.
struct Trigger final {
    const char* name;
    const char* conditionKey;  // nullptr: no condition
    std::vector<double> values;
    Function function;
};

const std::vector<Trigger>& triggers() {
    static const std::vector<Trigger> table{
        {"insertBigPartlaid", "laidType", {0}, &Service::LaidProof},
        {"insertBigPartUse", "useType", {0, 1, 5}, &Service::UseProof},
        {"insertBigPartquit", nullptr, {}, &Service::QuitProof},
        {"updatePartRepertoryTHS", nullptr, {}, &Service::RefundProof},
        {"createBuydetailBySG", nullptr, {}, &Service::PurchaseOrder},
        {"updatebigbuydetailenable", nullptr, {}, &Service::PurchaseOrder},
        {"updateBigPartTransfer", nullptr, {}, &Service::SapTransfer},
    };
    return table;
}

const Trigger* findTrigger(const std::string& name) {
    for (const auto& t : triggers()) {
        if (name == t.name) return &t;
    }
    return nullptr;
}

// A text "1", a boolean, null or 0.5 never match: only a JSON number equal to a listed value.
bool conditionHolds(const Trigger& t, const Json& parammaps) {
    if (t.conditionKey == nullptr) return true;
    const auto it = parammaps.find(t.conditionKey);
    if (it == parammaps.end() || !it->is_number()) return false;
    const double v = it->get<double>();
    for (double allowed : t.values) {
        if (v == allowed) return true;
    }
    return false;
}

// The entry for operators, indented (diagnostics only; invalid UTF-8 replaced).
std::string indented(const Json& entry) {
    return entry.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void NextService(const Json& entries, const Service& service) {
    if (!entries.is_array()) return;
    for (const Json& entry : entries) {
        try {
            if (!entry.is_object()) continue;
            const auto name = entry.find("name");
            const auto parammaps = entry.find("parammaps");
            if (name == entry.end() || parammaps == entry.end() || name->is_null() ||
                parammaps->is_null()) {
                continue;
            }
            if (!name->is_string() || !parammaps->is_object()) continue;
            const Trigger* trigger = findTrigger(name->get<std::string>());
            if (trigger == nullptr) continue;
            leveled::info(indented(entry));
            if (!conditionHolds(*trigger, *parammaps)) continue;
            (service.*(trigger->function))(*parammaps);
        } catch (const std::exception& e) {
            leveled::error(std::string("sap after-hook fault: ") + e.what() +
                           " entry: " + indented(entry));
        } catch (...) {
            leveled::error("sap after-hook fault: unknown entry: " + indented(entry));
        }
    }
}

}  // namespace eq::erp::sap
