// Cron expressions as the settings and the scheduled jobs give them, in the three dialects,
// and the next firing of every accepted one.
#include <chrono>
#include <string>

#include "fuzz_input.h"
#include "jobs/cron/schedule.h"

using eq::jobs::cron::Dialect;
using eq::jobs::cron::Schedule;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1;
    const std::string_view spec = eq::fuzz::text(data, size);
    // A fixed moment keeps a finding reproducible.
    const auto from = std::chrono::system_clock::time_point(std::chrono::seconds(1798761600));
    for (Dialect d : {Dialect::Stock, Dialect::Report, Dialect::WXwork}) {
        std::string reason;
        if (auto s = Schedule::parse(spec, d, reason)) (void)s->next(from);
    }
    return 0;
}
