#pragma once
// One posting of a bill at a time in this process. Two bookings that call for the same bill at
// the same moment would otherwise both find it unposted and both send it; the second now waits
// until the first has finished and then reads the bill's row afresh (and finds it posted).
//
// The key names the ERP, the bill kind and the bill code or id ("SAP stock-in RK-0001").
// Waiting is not bounded here: every posting is bounded by the outgoing client's time-out.
#include <functional>
#include <string>

namespace eq::erp {

// The line (after the bill's label) of a posting that waits for another one of the same bill.
inline constexpr const char* kWaitsLine = "waits for the posting of the same bill in flight";

class BillInFlight final {
public:
    // Blocks while another holder has the same key; an empty key holds nothing. `onWait` is
    // called once, before the wait begins (a log line for operators).
    explicit BillInFlight(std::string key, const std::function<void()>& onWait = {});
    ~BillInFlight();
    BillInFlight(const BillInFlight&) = delete;
    BillInFlight& operator=(const BillInFlight&) = delete;

    // True when this holder had to wait for another posting of the same bill.
    bool waited() const { return waited_; }

private:
    std::string key_;
    bool waited_ = false;
};

}  // namespace eq::erp
