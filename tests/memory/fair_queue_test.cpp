// The fair queue: clients served in turn, whatever order their jobs came in; the bound per
// client counts its running jobs until they are done; the bound in all counts waiting jobs.
#include "memory/fair_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using eq::memory::Admit;
using eq::memory::FairLimits;
using eq::memory::FairQueue;

// A step: push a job ("+a1": client a, job a1), pop one ("-": expects `expect`, "" = none) or
// mark a client's popped job done ("done a").
struct Step final {
    std::string op;
    std::string expect;  // push: "queued", "client full", "full"; pop: the job popped
};

std::string admitText(Admit a) {
    switch (a) {
        case Admit::Queued:
            return "queued";
        case Admit::ClientFull:
            return "client full";
        case Admit::Full:
            return "full";
    }
    return "?";
}

struct Case final {
    const char* name;
    FairLimits limits;
    std::vector<Step> steps;
};

TEST(FairQueue, ServesClientsInTurnWithinTheirBounds) {
    const std::vector<Case> cases = {
        {"one client's many jobs do not push another's behind them",
         {},
         {{"+a1", "queued"},
          {"+a2", "queued"},
          {"+a3", "queued"},
          {"+b1", "queued"},
          {"+c1", "queued"},
          {"+a4", "queued"},
          {"+b2", "queued"},
          {"-", "a1"},
          {"-", "b1"},
          {"-", "c1"},
          {"-", "a2"},
          {"-", "b2"},
          {"-", "a3"},
          {"-", "a4"},
          {"-", ""}}},
        {"a client that comes back after its turn joins the end of the line",
         {},
         {{"+a1", "queued"},
          {"+b1", "queued"},
          {"-", "a1"},
          {"+a2", "queued"},
          {"-", "b1"},
          {"-", "a2"}}},
        {"the bound per client counts running jobs until they are done",
         {2, 0},
         {{"+a1", "queued"},
          {"+a2", "queued"},
          {"+a3", "client full"},
          {"+b1", "queued"},
          {"-", "a1"},
          {"+a4", "client full"},
          {"done a", ""},
          {"+a5", "queued"},
          {"-", "b1"},
          {"-", "a2"},
          {"-", "a5"}}},
        {"the bound in all counts waiting jobs only",
         {0, 2},
         {{"+a1", "queued"},
          {"+b1", "queued"},
          {"+c1", "full"},
          {"-", "a1"},
          {"+c2", "queued"},
          {"+d1", "full"},
          {"-", "b1"},
          {"-", "c2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FairQueue<std::string> q(c.limits);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.op);
            if (s.op[0] == '+') {
                const std::string job = s.op.substr(1);
                EXPECT_EQ(admitText(q.push(job.substr(0, 1), job)), s.expect);
            } else if (s.op == "-") {
                const auto next = q.pop();
                EXPECT_EQ(next ? next->second : std::string(), s.expect);
                if (next) {
                    EXPECT_EQ(next->first, next->second.substr(0, 1));
                }
            } else {
                q.done(s.op.substr(5));
            }
        }
    }
}

}  // namespace
