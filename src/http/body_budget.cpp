/*
 * Keeps one running total and one sum per address of the bytes charged to request bodies. take()
 * checks that a first step would fit and hands out a lease with no charge; cover() raises the
 * charge through grow() as bytes arrive, and release() or the destructor returns it through
 * shrink(). The mutex guards the shared sums, not the lease's own fields, and the budget must
 * outlive its leases.
 */
#include "http/body_budget.h"

#include <algorithm>
#include <cstdint>

namespace eq::http {

BodyBudget::BodyBudget(Limits limits) : limits_(limits) {
    // Comes first, since total - 1 below would wrap at 0. A total of 100 with both others 0 gives
    // a share of 25 and a reserve of 12.
    limits_.total = std::max<std::uint64_t>(1, limits_.total);
    if (limits_.perAddress == 0) limits_.perAddress = std::max<std::uint64_t>(1, limits_.total / 4);
    if (limits_.reserve == 0) limits_.reserve = limits_.total / 8;
    limits_.perAddress = std::min(limits_.perAddress, limits_.total);
    limits_.reserve = std::min(limits_.reserve, limits_.total - 1);
}

BodyBudget::Lease& BodyBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // Returns this lease's own charge before the other's is taken over.
        release();
        budget_ = other.budget_;
        address_ = std::move(other.address_);
        small_ = other.small_;
        most_ = other.most_;
        bytes_ = other.bytes_;
        // The moved-from lease forgets its budget, so the charge is given back once.
        other.budget_ = nullptr;
        other.bytes_ = 0;
    }
    return *this;
}

bool BodyBudget::Lease::cover(std::uint64_t bytes) {
    if (budget_ == nullptr || bytes <= bytes_) return true;
    return budget_->grow(*this, bytes);
}

void BodyBudget::Lease::release() {
    if (budget_ != nullptr) budget_->shrink(*this);
    budget_ = nullptr;
    bytes_ = 0;
}

std::optional<BodyBudget::Lease> BodyBudget::take(const std::string& address,
                                                  std::optional<std::uint64_t> length) {
    Lease lease;
    lease.budget_ = this;
    lease.address_ = address;
    lease.small_ = length && *length <= kSmallBody;
    // A chunked body has no upper bound, so its first step is kStep; a 1000-byte body is tested
    // for 1000.
    lease.most_ = length ? *length : UINT64_MAX;
    // Nothing is charged yet, but a body that could not take its first step is refused now.
    const std::uint64_t first = std::min(kStep, lease.most_);
    const std::lock_guard lock(mu_);
    const auto it = perAddress_.find(address);
    const std::uint64_t mine = it == perAddress_.end() ? 0 : it->second;
    if (used_ + first > roomOf(lease) || mine + first > limits_.perAddress) {
        lease.budget_ = nullptr;
        return std::nullopt;
    }
    return lease;
}

std::uint64_t BodyBudget::roomOf(const Lease& lease) const {
    return lease.small_ ? limits_.total : limits_.total - limits_.reserve;
}

bool BodyBudget::grow(Lease& lease, std::uint64_t bytes) {
    bytes = std::min(bytes, lease.most_);
    // A body never needs more than its class may hold at all: one body alone can always be read.
    const std::uint64_t room = roomOf(lease);
    // With the default limits a 100 MiB body is charged up to 64 MiB, and further calls then
    // succeed without charging more.
    bytes = std::min({bytes, room, limits_.perAddress});
    if (bytes <= lease.bytes_) return true;
    const std::uint64_t more = bytes - lease.bytes_;
    const std::lock_guard lock(mu_);
    std::uint64_t& mine = perAddress_[lease.address_];
    if (used_ + more > room || mine + more > limits_.perAddress) {
        // Drops the entry that the lookup above may have created, so refused addresses do not pile
        // up in the map.
        if (mine == 0) perAddress_.erase(lease.address_);
        return false;
    }
    used_ += more;
    mine += more;
    lease.bytes_ = bytes;
    return true;
}

void BodyBudget::shrink(Lease& lease) {
    if (lease.bytes_ == 0) return;
    const std::lock_guard lock(mu_);
    used_ -= lease.bytes_;
    const auto it = perAddress_.find(lease.address_);
    if (it != perAddress_.end()) {
        it->second -= lease.bytes_;
        if (it->second == 0) perAddress_.erase(it);
    }
}

std::uint64_t BodyBudget::inUse() const {
    const std::lock_guard lock(mu_);
    return used_;
}

std::uint64_t BodyBudget::heldBy(const std::string& address) const {
    const std::lock_guard lock(mu_);
    const auto it = perAddress_.find(address);
    return it == perAddress_.end() ? 0 : it->second;
}

}  // namespace eq::http
