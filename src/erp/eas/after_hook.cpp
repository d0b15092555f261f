/*
 * Decides from a booking body which EAS push follows, and either runs it or logs that it was not
 * made. firstEntry picks the entry out of the body, billTypePush turns its name and parameters
 * into a type and a bill code, and both BillType and BillTypeNotSent start from that result, so
 * the log names the same bill that the push would have sent.
 */
#include "erp/eas/after_hook.h"

#include "erp/eas/push.h"
#include "log/log.h"

namespace eq::erp::eas {

namespace {

json::Json member(const json::Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? json::Json() : *it;
}

// The body's first element of "data" when it is an object with a text "name" and an object
// "parammaps" (both null otherwise).
struct Entry final {
    // Both point into the body given to firstEntry, so an Entry must not outlive it; they are set
    // together, which is why callers test name alone.
    const std::string* name = nullptr;
    const json::Json* parammaps = nullptr;
};

Entry firstEntry(const json::Json& body) {
    if (!body.is_object()) return {};
    const auto data = body.find("data");
    if (data == body.end() || !data->is_array() || data->empty()) return {};
    const json::Json& entry = data->front();
    if (!entry.is_object()) return {};
    const auto name = entry.find("name");
    const auto p = entry.find("parammaps");
    if (name == entry.end() || !name->is_string() || p == entry.end() || !p->is_object()) {
        return {};
    }
    return {&name->get_ref<const std::string&>(), &*p};
}

}  // namespace

std::optional<HookPush> billTypePush(const json::Json& body) {
    const Entry entry = firstEntry(body);
    if (entry.name == nullptr) return std::nullopt;
    const json::Json* p = entry.parammaps;
    const std::string& n = *entry.name;
    if (n == "insertBigPartlaid") {
        // Going through text accepts the number 2 as well as "2"; a missing laidType becomes ""
        // and so gives type 1.
        const int type = interfacetostringv2(member(*p, "laidType")) == "2" ? 6 : 1;
        return HookPush{type, member(*p, "laidCode")};
    }
    if (n == "insertBigPartUse") {
        const int type = interfacetostringv2(member(*p, "useType")) == "4" ? 7 : 2;
        return HookPush{type, member(*p, "useForm")};
    }
    if (n == "insertBigPartquit") return HookPush{3, member(*p, "useForm")};
    // A refund with another statue falls through to nullopt, although mayPush says true for it.
    if (n == "PartRefundCharge1" && interfacetostringv2(member(*p, "statue")) == "5") {
        return HookPush{4, member(*p, "id")};
    }
    return std::nullopt;
}

bool mayPush(const json::Json& body) {
    const Entry entry = firstEntry(body);
    if (entry.name == nullptr) return false;
    // This list has to match the names in billTypePush; a name added only there would make mayPush
    // deny a push that exists.
    const std::string& n = *entry.name;
    return n == "insertBigPartlaid" || n == "insertBigPartUse" || n == "insertBigPartquit" ||
           n == "PartRefundCharge1";
}

void BillType(const json::Json& body) {
    try {
        if (const auto push = billTypePush(body)) {
            EASBillSync(push->type, push->billCode, "", IfPushed::Skip);
        }
    } catch (const std::exception& e) {
        EQ_ERROR("BillType recover err :", e.what());
    }
}

void NotSent(int type, const json::Json& billCode, const std::string& reason) {
    EQ_ERROR(pushLabel(type, billCode),
             "not sent:", reason + "; push it again with /authdata/EasSync");
}

void BillTypeNotSent(const json::Json& body, const std::string& reason) {
    if (const auto push = billTypePush(body)) NotSent(push->type, push->billCode, reason);
}

}  // namespace eq::erp::eas
