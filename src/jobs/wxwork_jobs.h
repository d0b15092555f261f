#pragma once
// The WeChat Work jobs and the sender:
//  - Getuseinfor copies the member list (department 1 and below) into wxworkuser, keeping each
//    existing row's name;
//  - GetMsg reads the pending wxworkmsg rows with the named SQL getWXworkMsg, marks them with
//    updateWXworkMsg (both read straight from apisql) and, once that is committed, hands them as
//    one batch to the sender; at most one GetMsg runs at a time, and a full queue skips the run
//    (the rows stay pending);
//  - GetPartsInfo writes the daily EAS sync notice for every distinct empid of the users holding
//    a role with easInformationReception = 1;
//  - SendRun (one task) posts each row of each batch as a text message (UserMsg).
// Every job, the sender and each hand-over task catch their faults and log them at ERROR.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "db/pool.h"
#include "jobs/msg_queue.h"
#include "wechat/work/client.h"

namespace eq::erp {
class BackgroundExecutor;
}

namespace eq::jobs {

inline constexpr std::size_t kMsgQueueBatches = 100;

class WXworkJobs final {
public:
    WXworkJobs(db::Pool& pool, wechat::work::Client& app);
    ~WXworkJobs();
    WXworkJobs(const WXworkJobs&) = delete;
    WXworkJobs& operator=(const WXworkJobs&) = delete;

    void Getuseinfor();
    void GetMsg();
    void GetPartsInfo();

    // Starts SendRun in a task of its own.
    void startSender();
    // Ends the sender after the message it is sending and joins every task; batches still
    // queued are dropped (their rows were marked as taken).
    void stop();
    // Tests: every batch handed over so far has been sent.
    void waitIdle();

    MsgQueue& queue() { return queue_; }

private:
    void getMsg();
    void sendRun();
    void sendBatch(const MsgBatch& batch);
    void batchDone();

    db::Pool& pool_;
    wechat::work::Client& app_;
    MsgQueue queue_{kMsgQueueBatches};
    std::unique_ptr<erp::BackgroundExecutor> enqueuers_;
    std::atomic<bool> collecting_{false};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t unsent_ = 0;  // batches handed over and not yet sent
    std::thread sender_;
};

}  // namespace eq::jobs
