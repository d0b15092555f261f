#include "erp/sap/after_hook.h"

#include <optional>
#include <vector>

#include "erp/bill_label.h"
#include "erp/in_flight.h"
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
    const char* kind;                   // the bill kind, for the lines of postings not made
    std::vector<const char*> codeKeys;  // the members that name the bill, first present wins
};

const std::vector<Trigger>& triggers() {
    static const std::vector<Trigger> table{
        {"insertBigPartlaid", "laidType", {0}, &Service::LaidProof, "stock-in", {"laidCode"}},
        {"insertBigPartUse", "useType", {0, 1, 5}, &Service::UseProof, "issue", {"useForm"}},
        {"insertBigPartquit", nullptr, {}, &Service::QuitProof, "return to stock", {"useForm"}},
        {"updatePartRepertoryTHS",
         nullptr,
         {},
         &Service::RefundProof,
         "return to supplier",
         {"id"}},
        {"createBuydetailBySG",
         nullptr,
         {},
         &Service::PurchaseOrder,
         "purchase order",
         {"matchCode", "id"}},
        {"updatebigbuydetailenable",
         nullptr,
         {},
         &Service::PurchaseOrder,
         "purchase order",
         {"matchCode", "id"}},
        {"updateBigPartTransfer", nullptr, {}, &Service::SapTransfer, "transfer", {"id"}},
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

// The trigger named by an object entry with a text "name" and an object "parammaps", with
// those parammaps; nullptr otherwise (conditions not looked at).
const Trigger* triggerOf(const Json& entry, const Json*& parammaps) {
    if (!entry.is_object()) return nullptr;
    const auto name = entry.find("name");
    const auto p = entry.find("parammaps");
    if (name == entry.end() || p == entry.end() || !name->is_string() || !p->is_object()) {
        return nullptr;
    }
    const Trigger* trigger = findTrigger(name->get_ref<const std::string&>());
    if (trigger != nullptr) parammaps = &*p;
    return trigger;
}

// The trigger of an entry that calls for a posting, with its parammaps; nullptr otherwise.
const Trigger* postingOf(const Json& entry, const Json*& parammaps) {
    const Trigger* trigger = triggerOf(entry, parammaps);
    return trigger != nullptr && conditionHolds(*trigger, *parammaps) ? trigger : nullptr;
}

// The member of "parammaps" that names the bill (first present wins); null without one.
Json billOf(const Trigger& trigger, const Json& parammaps) {
    for (const char* key : trigger.codeKeys) {
        const auto v = parammaps.find(key);
        if (v != parammaps.end() && namesBill(*v)) return *v;
    }
    return Json();
}

std::string labelOf(const Trigger& trigger, const Json& parammaps) {
    return billLabel("SAP", trigger.kind, billOf(trigger, parammaps));
}

void notSent(const Trigger& trigger, const Json& parammaps, const std::string& reason) {
    EQ_ERROR(labelOf(trigger, parammaps), "not sent:", reason);
}

}  // namespace

void NotSent(const Json& entries, const std::string& reason) {
    if (!entries.is_array()) return;
    for (const Json& entry : entries) {
        const Json* parammaps = nullptr;
        if (const Trigger* trigger = postingOf(entry, parammaps)) {
            notSent(*trigger, *parammaps, reason);
        }
    }
}

bool mayPost(const Json& entries) {
    if (!entries.is_array()) return false;
    const Json* parammaps = nullptr;
    for (const Json& entry : entries) {
        if (triggerOf(entry, parammaps) != nullptr) return true;
    }
    return false;
}

void NextService(const Json& entries, const Service& service,
                 const std::function<bool()>& stopped) {
    if (!entries.is_array()) return;
    for (const Json& entry : entries) {
        try {
            const Json* parammaps = nullptr;
            const Trigger* trigger = triggerOf(entry, parammaps);
            if (trigger == nullptr) continue;
            leveled::info(indented(entry));
            if (!conditionHolds(*trigger, *parammaps)) continue;
            if (stopped && stopped()) {
                notSent(*trigger, *parammaps, "the service stopped");
                continue;
            }
            // A second booking of the same bill waits here for the first posting and then finds
            // the bill posted (its proofCode or sapStatus) when it reads the row.
            const BillInFlight inFlight(
                std::string("SAP ") + trigger->kind + " " +
                    billKeyText(billOf(*trigger, *parammaps)),
                [&] { EQ_INFO(labelOf(*trigger, *parammaps), kWaitsLine); });
            if (inFlight.waited() && stopped && stopped()) {
                notSent(*trigger, *parammaps, "the service stopped");
                continue;
            }
            const PostingOf posting(labelOf(*trigger, *parammaps));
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
