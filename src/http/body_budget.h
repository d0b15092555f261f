#pragma once
// The memory that request bodies in flight may hold, over all connections of a listener: a
// flood of large bodies (even ones later refused) must not take the process beyond it. A body
// takes its share when its head is read and gives it back when its request ends.
#include <atomic>
#include <cstdint>
#include <optional>

namespace eq::http {

class BodyBudget final {
public:
    explicit BodyBudget(std::uint64_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // A share of the budget, given back when it ends.
    class Lease final {
    public:
        Lease() = default;
        Lease(BodyBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }
        void release();

    private:
        BodyBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // A share of `bytes` (at most the whole budget, so that one body can always be read alone);
    // nullopt while the bodies in flight hold too much of it.
    std::optional<Lease> take(std::uint64_t bytes);
    std::uint64_t inUse() const { return used_.load(); }

private:
    std::uint64_t capacity_;
    std::atomic<std::uint64_t> used_{0};
};

}  // namespace eq::http
