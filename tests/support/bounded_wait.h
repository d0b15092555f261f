#pragma once
// Waiting for an event that another thread or process brings about: polls the condition until
// it holds or the bound passes. Synchronisation only; no test asserts how long it took.
#include <chrono>
#include <thread>

namespace eq::test {

// True once `condition()` holds; false when it still does not after `bound`.
template <class F>
bool eventually(F condition, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace eq::test
