#pragma once
// A gate for stand-in handlers: a request that calls hold() waits (at most a minute) until the
// test releases the gate, so that the service's outgoing postings stay in flight while the test
// does something else (a stop signal, a second booking). waitHeld(n) waits (bounded) until n
// requests are held.
#include <condition_variable>
#include <mutex>

namespace eq::test {

class HoldGate final {
public:
    ~HoldGate() { release(); }
    void hold();
    bool waitHeld(int n);
    void release();

private:
    std::mutex mu_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

}  // namespace eq::test
