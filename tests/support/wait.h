#pragma once
// Waiting for something another process or thread does after an answer (a background posting,
// a row it writes): the condition is checked again and again, up to a limit, so a slow shared
// machine makes the test slower but never wrong.
#include <chrono>
#include <functional>

namespace eq::test {

// True as soon as `done` holds; false when it still does not after `limit`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace eq::test
