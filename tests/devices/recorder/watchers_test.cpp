// Many stopped recordings at once: more than there are watcher threads. Every recording gets its
// address, or, when its watch time runs out, a log line; none is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "devices/recorder/client.h"
#include "devices/recorder/records.h"
#include "json/json.h"
#include "support/stand_in_server.h"
#include "support/test_db.h"

namespace eq::devices::recorder {
namespace {

using namespace std::chrono_literals;
using json::Json;

// Runs a RecorderClient against two local HTTP servers and a test database: one server accepts the
// stop command, the other lists recorded files. Stopping a recording starts a watch that polls the
// file list until the work order's file appears or the watch time runs out. The tests stop more
// recordings than maxWatchers allows, wait with waitIdle(), then check the video rows or the
// captured output. The flag open_ decides whether the list is empty, so a test can hold every
// watch back. SetUp starts both servers before a test builds its endpoints from their addresses.
class Watchers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = std::make_unique<eq::test::TestDatabase>(
            "t_devices_recorder_watchers", std::vector<std::string>{"db/fixtures/devices.sql"});
        db_->installHandles();
    }
    static void TearDownTestSuite() { db_.reset(); }
    void SetUp() override {
        // The suite shares one database, so rows left by an earlier test would change the counts.
        db_->exec("DELETE FROM video");
        control_.on("POST", "/api/postData", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"error":200,"message":"ok"})", "application/json");
        });
        // Each work order's file starts 1 second after its recording, listed once the gate opens.
        files_.on("GET", "/api/GetRecordFileList",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      Json list = Json::array();
                      // With the gate shut the answer is still a valid, empty list, so a watch
                      // finds no file yet and polls again.
                      if (open_.load()) {
                          const std::string wno = req.get_param_value("wno");
                          // The work order is part of the path, which lets a test tell the files
                          // apart: order 7 gives /v7.mp4.
                          list.push_back({{"path", "/v" + wno + ".mp4"},
                                          {"peopleNo", "5"},
                                          {"workNo", wno},
                                          {"startTime", localText(t0_ + 1)},
                                          {"devId", "cam"}});
                      }
                      res.set_content(Json{{"data", list}}.dump(), "application/json");
                  });
        control_.start();
        files_.start();
        // The database clock sets the start for both sides: rows store started_, and the file list
        // answers with t0_ + 1, so a difference from the host's clock cannot separate them.
        started_ = db_->scalar("SELECT DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i:%s')");
        t0_ = *localSeconds(started_);
    }
    Endpoints endpoints(std::size_t maxWatchers, std::chrono::milliseconds watchFor) const {
        Endpoints e;
        e.controlUrl = control_.baseUrl();
        e.fileUrl = files_.baseUrl();
        e.sessionId = std::string(128, 'b');
        e.timeout = 10000ms;
        e.pollEvery = 100ms;
        e.watchFor = watchFor;
        e.maxWatchers = maxWatchers;
        return e;
    }
    // Started recordings of work orders 1..n, stopped through the client.
    void stopRecordings(RecorderClient& client, int n) {
        for (int i = 1; i <= n; ++i) {
            db_->exec(
                "INSERT INTO video (empId, deviceId, upkeepId, newCreateTime, endRecord) "
                "VALUES (5, 'cam', " +
                std::to_string(i) + ", '" + started_ + "', 2)");
        }
        for (int i = 1; i <= n; ++i) {
            McsPostDataReq r;
            r.method = "stopRecord";
            r.data = {"cam", 5, i, 1};
            // A failed ASSERT leaves only this helper; the calling test goes on.
            ASSERT_TRUE(client.McsPostHttp(r).response) << i;
        }
    }

    static inline std::unique_ptr<eq::test::TestDatabase> db_;
    eq::test::StandInServer control_{false};
    eq::test::StandInServer files_{false};
    // Written by the test's thread and read in the file server's handler, hence atomic.
    std::atomic<bool> open_{false};
    std::string started_;
    std::int64_t t0_ = 0;
};

TEST_F(Watchers, RecordingsBeyondTheThreadsWaitTheirTurnAndAllGetTheirAddress) {
    constexpr int kRecordings = 65;
    // One recording more than the threads. The ten minutes of watch time keep a watch from running
    // out while the gate is shut.
    RecorderClient client(endpoints(64, 600000ms));
    // While the gate is shut every watcher keeps polling: all 65 are stopped while 64 threads
    // are busy with the first ones.
    stopRecordings(client, kRecordings);
    open_ = true;
    client.waitIdle();
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM video WHERE endRecord = 1"),
              std::to_string(kRecordings));
    // The count alone would not notice swapped files, so each row is checked for its own order's
    // path.
    for (int i = 1; i <= kRecordings; ++i) {
        EXPECT_EQ(db_->scalar("SELECT location FROM video WHERE upkeepId = " + std::to_string(i)),
                  files_.baseUrl() + "/files/v" + std::to_string(i) + ".mp4")
            << i;
    }
    client.stop();
}

TEST_F(Watchers, EveryRecordingWithoutAFileEndsWithALogLine) {
    constexpr int kRecordings = 5;
    RecorderClient client(endpoints(2, 300ms));
    // Capturing starts before the first stop, since an early watch can run out while later
    // recordings are still being stopped. Both streams are taken, so the test does not depend on
    // which one the log uses.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    stopRecordings(client, kRecordings);
    client.waitIdle();
    const std::string logged =
        testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    for (int i = 1; i <= kRecordings; ++i) {
        EXPECT_NE(logged.find("no recorded file of work order " + std::to_string(i) +
                              " within the watch time"),
                  std::string::npos)
            << i << "\n"
            << logged;
    }
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM video WHERE location <> ''"), "0");
    client.stop();
}

}  // namespace
}  // namespace eq::devices::recorder
