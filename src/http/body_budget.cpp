#include "http/body_budget.h"

#include <algorithm>

namespace eq::http {

BodyBudget::Lease& BodyBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void BodyBudget::Lease::release() {
    if (budget_ != nullptr) budget_->used_ -= bytes_;
    budget_ = nullptr;
}

std::optional<BodyBudget::Lease> BodyBudget::take(std::uint64_t bytes) {
    bytes = std::min(bytes, capacity_);
    std::uint64_t used = used_.load();
    do {
        if (used + bytes > capacity_) return std::nullopt;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return Lease(this, bytes);
}

}  // namespace eq::http
