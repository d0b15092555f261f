/*
 * Moves data between the database and the WeChat Work client. A message batch travels from getMsg
 * through a hand-over task into queue_, and from there to the sender thread, which posts it row by
 * row. unsent_ counts the batches on that way: getMsg raises it before the hand-over and batchDone
 * lowers it when a batch is finished or given up, which is what waitIdle watches. startSender must
 * have run for batches to leave the queue, and stop ends the path for good, since a closed queue
 * takes nothing more.
 */
#include "jobs/wxwork_jobs.h"

#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "db/rows.h"
#include "erp/background.h"
#include "jobs/tx_job.h"
#include "jobs/wxwork_members.h"
#include "log/log.h"
#include "wechat/work/user_msg.h"

namespace eq::jobs {
namespace {

// The process's local date, such as 2024-03-10; localtime_r fills a local struct, so jobs running
// together do not share a buffer.
std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

const char* const kUpsertMember =
    "INSERT INTO wxworkuser (userid, name, department, empcode) VALUES (?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE empcode = VALUES(empcode), department = VALUES(department)";

// The order matters: getWXworkMsg sorts before updateWXworkMsg, so getMsg finds the reading
// statement in sqls[0] and the marking one in sqls[1].
const char* const kMessageSql =
    "SELECT sqlstr FROM apisql WHERE sqlname IN ('getWXworkMsg', 'updateWXworkMsg') "
    "ORDER BY sqlname";

// COUNT skips the NULL that a CASE gives when it does not match. Rows with issync 1, 1 and 0 give
// success 2 and woring 1; with no rows at all there is still one result row, holding 0 and 0.
const char* const kSyncCounts =
    "SELECT COUNT(CASE WHEN issync = 1 THEN 1 END) AS success, "
    "COUNT(CASE WHEN issync = 0 THEN 1 END) AS woring FROM parts "
    "WHERE chargeDate >= NOW() - INTERVAL 1 DAY";

const char* const kNoticeRecipients =
    "SELECT DISTINCT u.empid AS empid FROM `user` u JOIN user_role ur ON ur.user_id = u.id "
    "JOIN `role` r ON r.id = ur.role_id WHERE r.easInformationReception = 1 ORDER BY u.empid";

const char* const kInsertNotice =
    "INSERT INTO wxworkmsg (date, userid, msg, formcode, type, note) "
    "VALUES (?, ?, ?, 'eas', 0, NULL)";

// The catch-all matters most on the sender thread, where an escaping exception would end the
// process.
template <class F>
void guarded(const char* label, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        EQ_ERROR(label, e.what());
    } catch (...) {
        EQ_ERROR(label, "unknown fault");
    }
}

}  // namespace

WXworkJobs::WXworkJobs(db::Pool& pool, wechat::work::Client& app)
    : pool_(pool),
      app_(app),
      enqueuers_(std::make_unique<erp::BackgroundExecutor>(1, kMsgQueueBatches)) {}

WXworkJobs::~WXworkJobs() {
    stop();
}

void WXworkJobs::Getuseinfor() {
    guarded("Getuseinfor pnic err", [&] {
        const wechat::work::Reply reply = app_.listMembers("1", "1");
        if (!reply.ok) {
            std::cerr << "Getuseinfor user list err " << reply.error << std::endl;
            return;  // the member table stays as it is
        }
        const auto members = decodeMemberList(reply.body);
        if (!members) {
            std::cerr << "Getuseinfor decode err: reply is not a JSON object" << std::endl;
            return;
        }
        // Begun only after the reply is decoded, so this job holds no transaction open during the
        // network call.
        std::optional<db::Transaction> tx;
        try {
            tx.emplace(pool_.begin());
        } catch (const std::exception& e) {
            EQ_ERROR("tx.Begin 事务启动失败__error:", e.what());
            return;
        }
        for (const WXworkMember& m : *members) {
            try {
                tx->exec(kUpsertMember, {m.userid, m.name, m.department, m.empcode});
            } catch (const db::Error& e) {
                EQ_ERROR("insert into wxworkuser err ", e.what());
            }
        }
        EQ_INFO("update wxworkuser success ");
        try {
            tx->commit();
        } catch (const db::Error& e) {
            EQ_ERROR("Getuseinfor commit failed:", e.what());
        }
    });
}

void WXworkJobs::GetMsg() {
    // Two runs must never read the same pending rows: a firing that finds one running skips.
    if (collecting_.exchange(true)) {
        EQ_INFO("GetMsg skipped: the previous run is still going on");
        return;
    }
    guarded("GetMsg pnic err", [&] { getMsg(); });
    // Reached after a fault too, because guarded swallows it; a flag left set would make every
    // later firing skip.
    collecting_ = false;
}

void WXworkJobs::getMsg() {
    if (queue_.full()) {
        EQ_ERROR("GetMsg skipped: the sender queue is full; the messages stay pending");
        return;
    }
    std::optional<db::Transaction> tx = beginOrReport(pool_);
    if (!tx) return;
    std::vector<db::TextRow> sqls;
    try {
        sqls = db::MapStrListTx(*tx, kMessageSql);
    } catch (const db::Error& e) {
        EQ_ERROR("select from sqls err ", e.what());
    }
    // Also the way out when the lookup above failed, as sqls is then empty: without both
    // statements nothing is read or marked.
    if (sqls.size() < 2) {
        tx->commit();
        return;
    }
    MsgBatch rows;
    try {
        rows = db::MapStrListTx(*tx, db::textOf(sqls[0], "sqlstr"));
    } catch (const db::Error& e) {
        EQ_ERROR("select from wxworkmsg err ", e.what(), 0);
        tx->commit();
        return;
    }
    // The batch goes to the sender only when its rows are marked as taken for good: otherwise
    // they stay pending and the next run sends them, once.
    try {
        tx->exec(db::textOf(sqls[1], "sqlstr"));
    } catch (const db::Error& e) {
        EQ_ERROR("update wxworkmsg err ", e.what(), rows.size());
        tx->rollback();
        return;
    }
    try {
        tx->commit();
    } catch (const db::Error& e) {
        EQ_ERROR("GetMsg commit failed; nothing sent:", e.what());
        return;
    }
    if (rows.empty()) return;
    {
        // Counted before submit: the sender could otherwise finish the batch first, and batchDone
        // would find nothing to lower, leaving waitIdle stuck on a count of 1.
        std::lock_guard lock(mutex_);
        ++unsent_;
    }
    auto batch = std::make_shared<MsgBatch>(std::move(rows));
    const bool handed = enqueuers_ && enqueuers_->submit("GetMsg enqueue", [this, batch] {
        bool queued = false;
        guarded("GetMsg enqueue pnic err", [&] { queued = queue_.push(std::move(*batch)); });
        if (!queued) {
            EQ_ERROR("GetMsg: batch of", batch->size(), "messages dropped at shutdown");
            batchDone();
        }
    });
    // No task will run for this batch, after stop or when submit refuses it, so the count is taken
    // back here.
    if (!handed) batchDone();
}

void WXworkJobs::GetPartsInfo() {
    guarded("GetPartsInfo pnic err", [&] {
        std::optional<db::Transaction> tx = beginOrReport(pool_);
        if (!tx) return;
        std::vector<db::TextRow> counts;
        try {
            counts = db::MapStrListTx(*tx, kSyncCounts);
        } catch (const db::Error&) {
            // MapStrList has printed it; without the counts no notice is written
        }
        std::vector<db::TextRow> recipients;
        bool recipientsFailed = false;
        try {
            recipients = db::MapStrListTx(*tx, kNoticeRecipients);
        } catch (const db::Error& e) {
            recipientsFailed = true;
            EQ_ERROR("获取备件同步成功与否__error:", e.what());
        }
        if (!recipientsFailed && !counts.empty() && !recipients.empty()) {
            const std::string msg = "【eas】同步成功" + db::textOf(counts[0], "success") +
                                    "条同步失败" + db::textOf(counts[0], "woring") + "条";
            const std::string date = today();
            std::string lastError;
            for (const db::TextRow& r : recipients) {
                try {
                    tx->exec(kInsertNotice, {date, db::textOf(r, "empid"), msg});
                    lastError.clear();
                } catch (const db::Error& e) {
                    lastError = e.what();
                }
            }
            if (!lastError.empty()) EQ_ERROR("插入eas同步信息到微信信息表__error:", lastError);
        }
        try {
            tx->commit();
        } catch (const db::Error& e) {
            EQ_ERROR("GetPartsInfo commit failed:", e.what());
        }
    });
}

void WXworkJobs::startSender() {
    // A second call does nothing; assigning over a joinable std::thread would terminate the
    // process.
    if (sender_.joinable()) return;
    sender_ = std::thread([this] { sendRun(); });
}

void WXworkJobs::sendRun() {
    while (std::optional<MsgBatch> batch = queue_.pop()) {
        guarded("GetMsg pnic err", [&] { sendBatch(*batch); });
        batchDone();
    }
}

void WXworkJobs::sendBatch(const MsgBatch& batch) {
    std::cerr << batch.size() << std::endl;
    const std::string& agentid = app_.config().agentId;
    for (const db::TextRow& row : batch) {
        // Checked before each message, so stop waits for one send at most, not for the rest of the
        // batch.
        if (stopping_) return;
        const std::string& userid = db::textOf(row, "userid");
        const wechat::work::Reply r =
            app_.sendMessage(wechat::work::UserMsg(userid, agentid, db::textOf(row, "msg")));
        if (!r.ok) {
            EQ_ERROR("send wxwork message err", userid, r.error);
            console::stdoutLine("send wxwork message err ", userid + " " + r.error);
        }
    }
}

void WXworkJobs::batchDone() {
    {
        std::lock_guard lock(mutex_);
        // unsent_ is unsigned; the test keeps it from wrapping when stop has already set it to 0.
        if (unsent_ > 0) --unsent_;
    }
    idle_.notify_all();
}

void WXworkJobs::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return unsent_ == 0; });
}

// The order is fixed: closing the queue first releases a push or pop that is waiting, and without
// that the two joins below could block for ever. The call can be repeated, as the destructor does
// after an explicit stop.
void WXworkJobs::stop() {
    stopping_ = true;
    queue_.close();
    enqueuers_.reset();  // wakes on the closed queue, joins
    if (sender_.joinable()) sender_.join();
    std::lock_guard lock(mutex_);
    // Batches dropped in the queue never reach batchDone; clearing their count lets waitIdle
    // return.
    unsent_ = 0;
    idle_.notify_all();
}

}  // namespace eq::jobs
