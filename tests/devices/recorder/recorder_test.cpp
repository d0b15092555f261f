// The video-recorder client against stand-ins of the control endpoint (HTTP) and the file
// server (HTTPS, trusted through CaFile), with table `video` on the test database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "config/settings.h"
#include "devices/recorder/client.h"
#include "devices/recorder/handlers.h"
#include "devices/recorder/records.h"
#include "devices/recorder/video_store.h"
#include "json/json.h"
#include "support/endpoints.h"
#include "support/stand_in_server.h"
#include "support/test_db.h"

namespace eq::devices::recorder {
namespace {

using namespace std::chrono_literals;
using eq::test::TextTable;
using json::Json;

const std::string kSession(128, 'a');

class Recorder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = std::make_unique<eq::test::TestDatabase>(
            "t_devices_recorder", std::vector<std::string>{"db/fixtures/devices.sql"});
        db_->installHandles();
    }
    static void TearDownTestSuite() { db_.reset(); }
    void SetUp() override {
        // The table outlives a single test, so rows left by the previous one must go first.
        // Several tests count every row.
        db_->exec("DELETE FROM video");
        // The handlers read the reply at the moment of the request, so a test can change it
        // between two commands. They run on the server's threads, hence the lock.
        control_.on("POST", "/api/postData",
                    [this](const httplib::Request&, httplib::Response& res) {
                        const std::lock_guard lock(mu_);
                        res.set_content(controlReply_, "application/json");
                    });
        files_.on("GET", "/api/GetRecordFileList",
                  [this](const httplib::Request&, httplib::Response& res) {
                      const std::lock_guard lock(mu_);
                      res.set_content(fileList_, "application/json");
                  });
        control_.start();
        files_.start();
    }
    // Every call makes a separate set with its own clock. A shorter watchFor suits tests in which
    // no file will match, as the watcher would otherwise use up the whole window.
    Endpoints endpoints(std::chrono::milliseconds watchFor = 3000ms) const {
        Endpoints e;
        e.controlUrl = control_.baseUrl();
        e.fileUrl = files_.baseUrl();
        e.sessionId = kSession;
        e.caFile = files_.caFile();
        e.timeout = 5000ms;
        e.pollEvery = 50ms;
        e.watchFor = watchFor;
        // The window counts polls, not the machine's speed: each look at the clock is one poll
        // later.
        e.clock = [looks = std::make_shared<std::atomic<int>>(0)] {
            // Each look moves the time on by 50 ms, the poll interval, so 200 ms passes after
            // about four looks and 3000 ms after about sixty, however slow the machine is. The
            // counter is shared, so copies of the function go on with one count, and atomic, so
            // that threads may look at the same time.
            return std::chrono::steady_clock::time_point(50ms * ++*looks);
        };
        return e;
    }
    void setControlReply(std::string r) {
        const std::lock_guard lock(mu_);
        controlReply_ = std::move(r);
    }
    // Only the path and the start time vary. The other fields match the default command, so a file
    // is taken or left by its start time alone.
    void setFiles(const std::vector<std::pair<std::string, std::string>>& pathAndStart) {
        Json list = Json::array();
        for (const auto& [path, start] : pathAndStart) {
            list.push_back({{"path", path},
                            {"peopleNo", "5"},
                            {"workNo", "17"},
                            {"startTime", start},
                            {"devId", "cam&1"}});
        }
        // The list is built first and the lock is held only for the swap, so a poll sees either
        // the old list or the new one.
        const std::lock_guard lock(mu_);
        fileList_ = Json{{"data", list}}.dump();
    }
    static McsPostDataReq command(const std::string& method, std::int64_t workNo = 17) {
        McsPostDataReq r;
        r.method = method;
        // The & in the device id is there on purpose: in a query string it would start a new
        // parameter unless it is escaped.
        r.data = {"cam&1", 5, workNo, 1};
        r.token = "t";
        r.request = true;
        r.id = 9;
        return r;
    }
    static TextTable rows() {
        return db_->query(
            "SELECT empId, deviceId, upkeepId, endRecord, location FROM video ORDER BY id");
    }

    static inline std::unique_ptr<eq::test::TestDatabase> db_;
    eq::test::StandInServer control_{false};
    eq::test::StandInServer files_{true};
    // Guards the two reply texts below, which the test changes while server threads read them.
    std::mutex mu_;
    std::string controlReply_ = R"({"error":200,"message":"ok"})";
    std::string fileList_ = R"({"data":[]})";
};

TEST_F(Recorder, StartStopAndTheWatcherKeepOneRowPerWorkOrder) {
    RecorderClient client(endpoints());
    PostResult r = client.McsPostHttp(command("startRecord"));
    ASSERT_TRUE(r.response) << r.error.value_or("");
    EXPECT_EQ(r.response->Message, "ok");
    // The row is checked only once the client has no work left.
    client.waitIdle();
    // endRecord is 2 while the recording runs and turns to 1 after the stop.
    EXPECT_EQ(rows(), (TextTable{{"5", "cam&1", "17", "2", ""}}));
    // The times come from the database's clock, so they are checked as close to NOW() and not
    // against a fixed value.
    EXPECT_EQ(db_->scalar("SELECT TIMESTAMPDIFF(SECOND, newCreateTime, NOW()) < 5 AND "
                          "createTime IS NOT NULL FROM video"),
              "1");
    // The command went out unchanged, keys in their order.
    ASSERT_EQ(control_.requests().size(), 1u);
    EXPECT_EQ(control_.requests()[0].body,
              R"({"method":"startRecord","data":{"devId":"cam&1","peopleNo":5,"workNo":17,)"
              R"("storType":1},"token":"t","request":true,"id":9})");

    // The recording's file: the latest start, 3 seconds after the accepted start.
    const std::string started =
        db_->scalar("SELECT DATE_FORMAT(newCreateTime, '%Y-%m-%d %H:%i:%s') FROM video");
    // The file times are counted from the start the database stored. Counting from the test's own
    // clock could shift them against the window the client checks.
    const std::int64_t t0 = *localSeconds(started);
    // Set before the stop, because the stop sends the watcher looking. The first file starts 100
    // seconds too early, and only the second falls inside the window.
    setFiles({{"/2026/a.mp4", localText(t0 - 100)}, {"/2026/b.mp4", localText(t0 + 3)}});
    r = client.McsPostHttp(command("stopRecord"));
    ASSERT_TRUE(r.response);
    client.waitIdle();
    // The stored location is the file server's base address, then /files, then the path from the
    // list.
    EXPECT_EQ(rows(),
              (TextTable{{"5", "cam&1", "17", "1", files_.baseUrl() + "/files/2026/b.mp4"}}));
    // The stop must carry the accepted start over into createTime and not write the time of the
    // stop there.
    EXPECT_EQ(db_->scalar("SELECT DATE_FORMAT(createTime, '%Y-%m-%d %H:%i:%s') FROM video"),
              started);
    // The file list query: ten keys in order, each value escaped.
    const auto asked = files_.requests();
    // Guards the index used below, since the watcher may poll any number of times.
    ASSERT_FALSE(asked.empty());
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // The dates run from the day before to the day after, and the & of the device id arrives as
    // %26. Parameters without a value are still sent.
    EXPECT_EQ(asked[0].target, "/api/GetRecordFileList?sessionId=" + kSession +
                                   "&st=" + localDate(now, -1) + "&et=" + localDate(now, 1) +
                                   "&did=cam%261&ft=3&lt=-1&key=&page=&pagesize=10&wno=17");

    // A repeated stop keeps the one row.
    r = client.McsPostHttp(command("stopRecord"));
    client.waitIdle();
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM video"), "1");
}

TEST_F(Recorder, AStopWithoutARowInsertsOneAndRepeatsKeepIt) {
    // No file is ever listed in this test, so the window is kept to 200 ms.
    RecorderClient client(endpoints(200ms));
    client.McsPostHttp(command("stopRecord", 40));
    client.McsPostHttp(command("stopRecord", 40));
    client.waitIdle();
    // A row made by a stop alone has neither person nor device, only the work order 17 replaced by
    // 40 and the state 1. The second stop finds that row and adds no other.
    EXPECT_EQ(rows(), (TextTable{{"0", "", "40", "1", ""}}));
    EXPECT_EQ(db_->scalar("SELECT createTime IS NOT NULL AND newCreateTime IS NULL FROM video"),
              "1");
}

TEST_F(Recorder, TheFileMustStartWithinTenSecondsOfTheRecording) {
    const std::string started = "2026-12-17 10:00:00";
    const std::int64_t t0 = *localSeconds(started);
    // The window includes the start itself and excludes the tenth second: offsets 0 and 9 are
    // taken, 10 and -1 are not.
    const struct {
        std::int64_t offset;
        bool taken;
    } cases[] = {{9, true}, {0, true}, {10, false}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        // The row is rebuilt for each case with a fixed start. Otherwise a location stored by an
        // earlier case would still be there for the cases that expect none.
        db_->exec(
            "DELETE FROM video; INSERT INTO video (empId, deviceId, upkeepId, "
            "newCreateTime, endRecord) VALUES (5, 'cam&1', 17, '" +
            started + "', 1)");
        setFiles({{"/v.mp4", localText(t0 + c.offset)}});
        RecorderClient client(endpoints(300ms));
        McsVideo v;
        v.empId = 5;
        v.deviceId = "cam&1";
        v.upkeepId = 17;
        // The result is nullopt whether or not a file was taken, so only the location column tells
        // the cases apart. A default stop token can never ask for a stop, so the call runs until
        // it finishes by itself.
        EXPECT_EQ(client.McsGetFiles(v, std::stop_token{}), std::nullopt);
        EXPECT_EQ(db_->scalar("SELECT location FROM video"),
                  c.taken ? files_.baseUrl() + "/files/v.mp4" : "");
    }
    // Text order picks the latest; a "T" separator reads the same.
    EXPECT_EQ(LastMCsFile({{"a", "", "", "2026-12-17 10:00:09", ""},
                           {"b", "", "", "2026-12-17 10:00:10", ""},
                           {"c", "", "", "2026-12-17 10:00:10", ""}})
                  ->path,
              "b");
    // An empty list has no latest file. In the list above b and c start in the same second, and
    // the earlier entry is kept.
    EXPECT_EQ(LastMCsFile({}), std::nullopt);
    EXPECT_EQ(localSeconds("2026-12-17T10:00:00"), t0);
    // A date without a time is refused and not read as midnight.
    EXPECT_EQ(localSeconds("2026-12-17"), std::nullopt);
}

TEST_F(Recorder, RefusedAndUnreachableCommandsWriteNoRow) {
    setControlReply(R"({"error":500,"message":"设备忙"})");
    RecorderClient client(endpoints());
    PostResult r = client.McsPostHttp(command("startRecord"));
    EXPECT_FALSE(r.response);
    EXPECT_EQ(r.error, "设备忙");
    // A reply that is not JSON must come back as an error in the result and not as an exception.
    setControlReply("not json");
    r = client.McsPostHttp(command("startRecord"));
    EXPECT_FALSE(r.response);
    EXPECT_TRUE(r.error);
    Endpoints gone = endpoints();
    gone.controlUrl = "http://127.0.0.1:1";
    RecorderClient unreachable(gone);
    r = unreachable.McsPostHttp(command("startRecord"));
    EXPECT_FALSE(r.response);
    // The error goes back to the caller, so it must not carry the address of the control endpoint.
    EXPECT_EQ(r.error->find("127.0.0.1"), std::string::npos) << *r.error;
    // Waiting first makes the count below final. A row written late would otherwise be missed.
    client.waitIdle();
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM video"), "0");
}

TEST_F(Recorder, TheSessionIdNeverReachesALogLine) {
    // The stop needs a running recording with a start time, so that the watcher has something to
    // look for and its request is really made.
    db_->exec(
        "INSERT INTO video (empId, deviceId, upkeepId, newCreateTime, endRecord) "
        "VALUES (5, 'cam&1', 17, NOW(), 2)");
    Endpoints e = endpoints();
    e.fileUrl = "https://127.0.0.1:1";  // the watcher's request fails and is logged
    RecorderClient client(e);
    // Capturing begins before the command and ends after waitIdle, because the watcher logs while
    // working in the background.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    client.McsPostHttp(command("stopRecord"));
    client.waitIdle();
    const std::string logged =
        testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    // Shows first that the failure was logged. Without this the two checks below would also pass
    // on an empty log.
    EXPECT_NE(logged.find("service McsGetFiles 17"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kSession), std::string::npos) << logged;
    // The request path is looked for as well, since the session id travels in the same address.
    EXPECT_EQ(logged.find("GetRecordFileList"), std::string::npos) << logged;
}

TEST_F(Recorder, Routes) {
    config::Settings s;
    s.server.McsDeviceId = "apptest2";
    s.server.McsUserId = "PC";
    s.server.McsPassword = "pw12";
    // The namespace is spelled out because plain Endpoints here means the recorder's own settings
    // struct.
    const eq::test::Endpoints api({.settings = s});
    auto client = std::make_shared<RecorderClient>(endpoints());
    // The route takes its client from this process-wide setting, which is cleared again before the
    // test ends so that later code does not meet this client.
    setActiveClient(client);
    // GET goes to the accounts route and any other method to the record route. The content type is
    // checked on every call, refusals included.
    auto call = [&](const std::string& method, const std::string& body) {
        const auto res =
            api.request(method, method == "GET" ? "/authdata/mcs/accounts" : "/authdata/mcs/record",
                        body, {{"Content-Type", "application/json"}, {"token", api.token()}});
        EXPECT_EQ(res.contentType, eq::test::kJson);
        return std::make_pair(res.status, res.body);
    };
    EXPECT_EQ(call("GET", ""),
              std::make_pair(200, std::string(R"({"success":true,"code":200,"message":"",)"
                                              R"("data":[{"deviceId":"apptest2","uId":"PC",)"
                                              R"("pwd":"pw12"}],"msg":""})")));
    const std::string body = command("startRecord").toJson().dump();
    EXPECT_EQ(call("POST", body),
              std::make_pair(200, std::string(R"({"success":true,"code":200,"message":"ok",)"
                                              R"("data":null,"msg":""})")));
    // A refusal by the recorder reaches the caller as status 400 with the recorder's own message.
    setControlReply(R"({"error":500,"message":"busy"})");
    EXPECT_EQ(call("POST", body),
              std::make_pair(400, std::string(R"({"success":false,"code":400,"message":"busy",)"
                                              R"("data":null,"msg":""})")));
    client->waitIdle();
    setActiveClient(nullptr);
    // Two commands were posted, but only the accepted one may leave a row.
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM video"), "1");
}

}  // namespace
}  // namespace eq::devices::recorder
