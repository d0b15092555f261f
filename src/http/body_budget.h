#pragma once
// The memory that request bodies in flight may hold, over all connections of a listener: a
// flood of bodies (even ones later refused) must not take the process beyond it, nor keep the
// bodies of other clients out. A body is charged for what has arrived of it, not for
// the length its head announces, so that connections that announce large bodies and send
// nothing hold nothing; one client address may hold only its share; and a reserve is kept that
// only small bodies (64 KiB or less, the requests of ordinary reads and bookings) may take.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace eq::http {

class BodyBudget final {
public:
    struct Limits final {
        std::uint64_t total = 256ull << 20;
        std::uint64_t perAddress = 64ull << 20;  // 0 = a quarter of total
        std::uint64_t reserve = 32ull << 20;     // 0 = an eighth of total
    };
    // A body of at most this many bytes (by its announced length) may use the reserve.
    static constexpr std::uint64_t kSmallBody = 64 * 1024;
    // A body is refused at its head when not even this much of it (or all of a shorter one)
    // would fit.
    static constexpr std::uint64_t kStep = 64 * 1024;

    explicit BodyBudget(Limits limits);
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // One body's charge, given back when it ends.
    class Lease final {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept { *this = std::move(other); }
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }
        // The body now holds `bytes`: charges up to them; false when the budget, the address's
        // share or the room outside the reserve cannot take that much.
        bool cover(std::uint64_t bytes);
        void release();
        std::uint64_t charged() const { return bytes_; }

    private:
        friend class BodyBudget;
        BodyBudget* budget_ = nullptr;
        std::string address_;
        bool small_ = false;
        std::uint64_t most_ = 0;  // the announced length, or none
        std::uint64_t bytes_ = 0;
    };

    // A charge for a body from `address` announced with `length` bytes (nullopt: chunked),
    // holding nothing until its bytes arrive; nullopt when not even its first step would fit.
    std::optional<Lease> take(const std::string& address, std::optional<std::uint64_t> length);

    std::uint64_t inUse() const;
    std::uint64_t heldBy(const std::string& address) const;

private:
    bool grow(Lease& lease, std::uint64_t bytes);
    std::uint64_t roomOf(const Lease& lease) const;  // what its class may hold in all
    void shrink(Lease& lease);

    Limits limits_;
    mutable std::mutex mu_;
    std::uint64_t used_ = 0;
    std::unordered_map<std::string, std::uint64_t> perAddress_;
};

}  // namespace eq::http
