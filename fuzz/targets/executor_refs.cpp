// Booking bodies of the config executor: the common values and entries read from the body, each
// entry's kind and arguments with their references (common values, earlier results, the parent
// row, earlier siblings) resolved, and the children run per row. The database is a stand-in
// that runs nothing: every named SQL exists with the parameter list from the input, queries
// answer the rows from the input, statements answer the next insert id.
//
// Input: parameter list 0xFF query rows (JSON) 0xFF body (JSON).
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "booking/executor.h"
#include "data/binding.h"
#include "data/errmsg.h"
#include "fuzz_input.h"
#include "json/json.h"

using eq::json::Json;
namespace booking = eq::booking;

namespace {

// At most this many queries and statements per input: children run once per row of their
// parent's query, so a deep body with a long row list would otherwise multiply without end.
constexpr int kMaxStatements = 256;

class StandIn final : public booking::Statements {
public:
    StandIn(std::string params, Json rows) : params_(std::move(params)), rows_(std::move(rows)) {}

    eq::db::SqlEntry lookup(const std::string& name) override {
        if (name.empty()) return {};
        return {"select 1", params_};
    }
    Json query(const eq::db::SqlEntry&, std::int64_t count, const eq::db::Args&) override {
        spend();
        if (count <= 0 || !rows_.is_array() || rows_.size() <= static_cast<std::size_t>(count)) {
            return rows_;
        }
        Json first = Json::array();
        for (std::int64_t i = 0; i < count; ++i)
            first.push_back(rows_[static_cast<std::size_t>(i)]);
        return first;
    }
    eq::db::ExecResult exec(const eq::db::SqlEntry&, const eq::db::Args&) override {
        spend();
        return {++lastId_, 1};
    }

private:
    void spend() {
        if (++spent_ > kMaxStatements) throw std::runtime_error("stand-in: statement budget spent");
    }

    std::string params_;
    Json rows_;
    int spent_ = 0;
    std::int64_t lastId_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    eq::fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = eq::fuzz::fields(eq::fuzz::text(data, size), 3);
    Json rows = eq::json::parseOrDiscarded(f[1]);
    if (rows.is_discarded()) rows = nullptr;
    Json body = eq::json::parseOrDiscarded(f[2]);
    if (body.is_discarded() || !body.is_object()) return 0;

    (void)eq::data::maskedText(body.contains("common") ? body["common"] : Json());
    (void)eq::data::maskedText(body.contains("data") ? body["data"] : Json());
    booking::BookingInput input = booking::readBookingBody(body, "fuzz-user");
    StandIn statements{std::string(f[0]), std::move(rows)};
    booking::PartPushes pushes;
    std::vector<Json> bound;
    try {
        booking::runEntries(input.entries, input.common, statements, pushes, &bound);
        (void)eq::json::dump(input.entries);
    } catch (const std::exception& e) {
        (void)eq::data::errWorkingText(e.what());
    }
    return 0;
}
