// The memory of request bodies in flight: charged for what has arrived, one address held to its
// share, and a reserve that only small bodies may take.
#include "http/body_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using eq::http::BodyBudget;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// 4 MiB in all, 2 MiB per address, 1 MiB kept for small bodies.
BodyBudget::Limits limits() {
    return {4 * kMiB, 2 * kMiB, 1 * kMiB};
}

// Announced lengths cost nothing: many announced bodies that send nothing leave the budget
// free; what arrives is charged, up to the announced length, and given back at the end.
TEST(BodyBudget, ChargesWhatHasArrived) {
    BodyBudget budget(limits());
    std::vector<BodyBudget::Lease> silent;
    for (int i = 0; i < 100; ++i) {
        auto lease = budget.take("10.0.0.1", 1 * kMiB);
        ASSERT_TRUE(lease) << i;
        silent.push_back(std::move(*lease));
    }
    EXPECT_EQ(budget.inUse(), 0u);

    auto body = budget.take("10.0.0.2", 1 * kMiB);
    ASSERT_TRUE(body);
    struct Row final {
        std::uint64_t arrived;
        std::uint64_t charged;
    };
    for (const Row& row : std::vector<Row>{{1, 1},
                                           {64 * kKiB + 1, 64 * kKiB + 1},
                                           {1 * kMiB, 1 * kMiB},
                                           {2 * kMiB, 1 * kMiB},
                                           {100, 1 * kMiB}}) {
        SCOPED_TRACE(row.arrived);
        EXPECT_TRUE(body->cover(row.arrived));
        EXPECT_EQ(body->charged(), row.charged);
        EXPECT_EQ(budget.inUse(), row.charged);
    }
    auto small = budget.take("10.0.0.2", 100);
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->cover(100));
    EXPECT_EQ(budget.inUse(), 1 * kMiB + 100);
    body.reset();
    small.reset();
    EXPECT_EQ(budget.inUse(), 0u);
    EXPECT_EQ(budget.heldBy("10.0.0.2"), 0u);
}

// One address fills its share, a second the rest outside the reserve: then a third address's
// large body is refused (at its head, or when its next step does not fit) while its small
// bodies pass, and the first address gets no more even for small bodies.
TEST(BodyBudget, SharesAndReserve) {
    BodyBudget budget(limits());
    auto a = budget.take("a", 1 * kMiB);
    auto a2 = budget.take("a", 1 * kMiB);
    ASSERT_TRUE(a && a2);
    EXPECT_TRUE(a->cover(1 * kMiB));
    EXPECT_TRUE(a2->cover(1 * kMiB));
    auto a3 = budget.take("a", 1 * kMiB);
    EXPECT_FALSE(a3);  // the address's share is full
    EXPECT_FALSE(budget.take("a", 10));

    auto b = budget.take("b", 1 * kMiB);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->cover(1 * kMiB - 1));
    auto c = budget.take("c", 512 * kKiB);  // large: the room outside the reserve is full
    EXPECT_FALSE(c);
    auto chunked = budget.take("c", std::nullopt);
    EXPECT_FALSE(chunked);

    struct Row final {
        std::uint64_t length;
        bool passes;
    };
    std::vector<BodyBudget::Lease> held;
    for (const Row& row : std::vector<Row>{
             {BodyBudget::kSmallBody, true}, {BodyBudget::kSmallBody + 1, false}, {2, true}}) {
        SCOPED_TRACE(row.length);
        auto lease = budget.take("c", row.length);
        ASSERT_EQ(lease.has_value(), row.passes);
        if (!lease) continue;
        EXPECT_TRUE(lease->cover(row.length));
        held.push_back(std::move(*lease));
    }
    EXPECT_EQ(budget.inUse(), 3 * kMiB - 1 + BodyBudget::kSmallBody + 2);

    // A large body whose next step no longer fits is refused then.
    a2.reset();
    auto d = budget.take("d", 1 * kMiB);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->cover(896 * kKiB));
    EXPECT_FALSE(d->cover(1 * kMiB));
}

// One body larger than what its class may hold is still read alone: its charge stops there.
TEST(BodyBudget, OneBodyAloneAlwaysFits) {
    BodyBudget budget({1 * kMiB, 0, 0});  // a quarter per address, an eighth in reserve
    auto lease = budget.take("a", 8 * kMiB);
    ASSERT_TRUE(lease);
    EXPECT_TRUE(lease->cover(8 * kMiB));
    EXPECT_EQ(lease->charged(), 256 * kKiB);
}

}  // namespace
