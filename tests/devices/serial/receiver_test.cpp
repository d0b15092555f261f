// The serial worker against a scripted receiver on a pseudo-terminal, the fingerprint store on
// the test database, and the two routes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "db/handles.h"
#include "db/pool.h"
#include "devices/serial/frame.h"
#include "devices/serial/handlers.h"
#include "devices/serial/store.h"
#include "devices/serial/worker.h"
#include "json/json.h"
#include "support/endpoints.h"
#include "support/test_db.h"
#include "support/wait.h"

namespace eq::devices::serial {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;
using Bytes = std::vector<std::uint8_t>;

// The reply frame of a tag with (beacon, rssi) pairs; L = 5 + 2 * pairs.
Bytes replyFrame(std::uint32_t tag, std::vector<std::pair<int, int>> pairs) {
    Bytes f{0x55,
            0xAA,
            static_cast<std::uint8_t>(5 + 2 * pairs.size()),
            0,
            0,
            static_cast<std::uint8_t>(tag & 0xFF),
            static_cast<std::uint8_t>((tag >> 8) & 0xFF),
            static_cast<std::uint8_t>((tag >> 16) & 0xFF)};
    for (auto [b, r] : pairs) {
        f.push_back(static_cast<std::uint8_t>(b));
        f.push_back(static_cast<std::uint8_t>(r));
    }
    // This closing byte brings the frame to L + 4 bytes. With two pairs L is 9: eight bytes up to
    // the tag, four of pairs and this one make 13. Without it the assembler would still be waiting
    // for a byte.
    f.push_back(0);
    return f;
}

std::string hexOf(const Bytes& b) {
    return toHex(b.data(), b.size());
}

// What the receiver does on a poll: chunks written after their delays, or a hang-up.
struct Action final {
    // A delay counts from the end of the previous write. With no chunks the receiver stays silent,
    // and the request has to time out.
    std::vector<std::pair<std::chrono::milliseconds, Bytes>> chunks;
    bool hangUp = false;
};

// A receiver on the master side of a pseudo-terminal; the worker opens `link`, a symbolic link
// to the slave, so that a new device can take over after a hang-up.
class Device final {
public:
    Device(const fs::path& link, std::function<Action(std::uint32_t)> script)
        : script_(std::move(script)) {
        char name[256];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        // Raw mode stops the terminal layer from echoing, translating bytes or holding input back
        // until a newline, all of which would spoil binary frames.
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        // The link is made under another name and renamed over the old one, so a worker opening
        // the path meets the old device or the new one, never a missing link. A leftover temporary
        // link is removed first because create_symlink fails on an existing name.
        const fs::path tmp = link.string() + ".new";
        fs::remove(tmp);
        fs::create_symlink(name, tmp);
        fs::rename(tmp, link);
        thread_ = std::jthread([this](std::stop_token st) { serve(st); });
    }
    // The thread must end before the descriptors are closed, as serve() uses master_ without a
    // lock. A script that blocks for ever would also block this join.
    ~Device() {
        thread_.request_stop();
        thread_.join();
        closeAll();
    }
    // Returns a copy made under the lock, because the device's thread may be appending at the same
    // time.
    std::vector<std::uint32_t> polled() {
        const std::lock_guard lock(mu_);
        return polled_;
    }

private:
    // Setting both to -1 makes a second call do nothing, which happens when the destructor runs
    // after a hang-up.
    void closeAll() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        master_ = slave_ = -1;
    }
    void serve(std::stop_token st) {
        Bytes in;
        while (!st.stop_requested() && master_ >= 0) {
            pollfd p{master_, POLLIN, 0};
            // The 20 ms limit brings the loop back to check for a stop request even when no poll
            // arrives.
            if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) continue;
            std::uint8_t buf[64];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            // Bytes are kept between reads, since one read may return part of a poll or several
            // polls together.
            in.insert(in.end(), buf, buf + n);
            while (in.size() >= 10) {
                // Anything before a 55 is dropped; with no 55 the whole buffer goes. The size is
                // tested again because fewer than ten bytes may be left.
                const auto start = std::find(in.begin(), in.end(), 0x55);
                in.erase(in.begin(), start);
                if (in.size() < 10) break;
                // Bytes 6 to 8 hold the tag, low byte first: 56 34 12 is read as 0x123456.
                const std::uint32_t tag = in[6] | (in[7] << 8) | (in[8] << 16);
                in.erase(in.begin(), in.begin() + 10);
                {
                    // The poll is noted before the script runs, so a test can see it even while
                    // the script blocks or before it hangs up. The lock ends here, which keeps
                    // polled() usable during a blocking script.
                    const std::lock_guard lock(mu_);
                    polled_.push_back(tag);
                }
                const Action a = script_(tag);
                if (a.hangUp) {
                    closeAll();
                    return;
                }
                for (const auto& [delay, bytes] : a.chunks) {
                    std::this_thread::sleep_for(delay);
                    if (::write(master_, bytes.data(), bytes.size()) < 0) return;
                }
            }
        }
    }

    std::function<Action(std::uint32_t)> script_;
    // The device keeps the slave open as well. On Linux the master reports a hang-up while nobody
    // has the slave open, which would otherwise be the case until the worker connects.
    int master_ = -1, slave_ = -1;
    std::mutex mu_;
    std::vector<std::uint32_t> polled_;
    std::jthread thread_;
};

class Receiver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = std::make_unique<eq::test::TestDatabase>(
            "t_devices_serial", std::vector<std::string>{"db/fixtures/devices.sql"});
        // saveData() and savePointData() take no database argument, so the handles are set here
        // for the whole suite and cleared before the database is destroyed.
        db::setHandles(db::Pool::open(db_->dsn() + "&parseTime=True&loc=Local"));
    }
    static void TearDownTestSuite() {
        db::setHandles(nullptr);
        db_.reset();
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("eqserial" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        comm_.PortName = (dir_ / "ttyRECEIVER").string();
        comm_.BaudRate = 9600;
        comm_.DataBits = 8;
        comm_.StopBits = 1;
        // Points 1 to 4 stay, since the position tests attach readings to these ids; all readings
        // and any points added by earlier tests go.
        db_->exec("DELETE FROM cps_d; DELETE FROM cps_point; DELETE FROM cps_m WHERE id > 4");
    }
    void TearDown() override {
        // The routes reach the worker through this global setting, so it is cleared before the
        // next test sets up its own.
        setActiveWorker(nullptr);
        fs::remove_all(dir_);
    }
    std::shared_ptr<SerialWorker> worker(std::chrono::milliseconds reply = 2000ms) {
        // The first wait is for a request's turn, the second for the receiver's reply; tests that
        // expect a time-out through the routes shorten the second.
        auto w = std::make_shared<SerialWorker>(comm_, SerialWorker::Waits{2000ms, reply, 100ms});
        w->start();
        return w;
    }
    // Through the service's route table, which has the serial routes with a port set.
    Json call(const std::string& method, const std::string& path) {
        config::Settings s;
        s.comm = comm_;
        const eq::test::Endpoints api({.settings = s});
        const auto res = api.request(method, path);
        // A time-out or a bad parameter also comes with HTTP status 200; the outcome is in the
        // body's msg.
        EXPECT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.contentType, eq::test::kJson);
        return res.json();
    }

    static inline std::unique_ptr<eq::test::TestDatabase> db_;
    fs::path dir_;
    config::Comm comm_;
};

Json ok(Json data) {
    return {{"code", 200}, {"msg", "ok"}, {"data", std::move(data)}};
}
Json fail(Json data) {
    return {{"code", 200}, {"msg", "fail"}, {"data", std::move(data)}};
}

TEST_F(Receiver, RepliesReachTheirOwnRequestWhateverTheByteStream) {
    const Bytes frame7 = replyFrame(7, {{1, 50}, {2, 60}});
    Bytes l252 = {0x55, 0xAA, 252, 0, 0, 9, 0, 0};
    l252.resize(256, 0x20);
    Device device(comm_.PortName, [&](std::uint32_t tag) -> Action {
        switch (tag) {
            case 7:  // the frame in one piece, two bytes after it
            {
                Bytes b = frame7;
                // These two bytes look like the start of a frame. Were they kept for the next
                // request, the 00 55 that opens the noise of tag 8 would complete a false frame,
                // 55 aa 00 55.
                b.push_back(0x55);
                b.push_back(0xAA);
                return {{{0ms, b}}};
            }
            case 8:  // noise, then the frame in pieces
            {
                const Bytes f = replyFrame(8, {{3, 70}});
                // The 55 in the noise is a false start that the 13 ends. The 11-byte frame then
                // comes as 1, 5 and 5 bytes, split inside both the marker and the tag.
                return {{{0ms, {0x00, 0x55, 0x13}},
                         {20ms, Bytes(f.begin(), f.begin() + 1)},
                         {20ms, Bytes(f.begin() + 1, f.begin() + 6)},
                         {20ms, Bytes(f.begin() + 6, f.end())}}};
            }
            case 9:
                return {{{0ms, l252}}};
            default:
                return {};
        }
    });
    auto w = worker();
    EXPECT_EQ(w->request(7), hexOf(frame7));
    EXPECT_EQ(w->request(8), hexOf(replyFrame(8, {{3, 70}})));
    EXPECT_EQ(w->request(9), hexOf(l252));
    // Bits above the low three bytes are not sent; the reply carries the low 24 bits.
    EXPECT_EQ(w->request(0x1000007), hexOf(frame7));
    // One poll for each request, with 0x1000007 arriving as 7.
    EXPECT_EQ(device.polled(), (std::vector<std::uint32_t>{7, 8, 9, 7}));
    w->stop();
}

TEST_F(Receiver, ALateReplyNeverAnswersTheNextRequest) {
    // The device holds its reply to 21 until that request has given up.
    std::latch gaveUp(1);
    Device device(comm_.PortName, [&](std::uint32_t tag) -> Action {
        if (tag == 21) {
            // Blocks the device's only thread, so the poll of 22 stays unread until the latch
            // opens. The latch must be opened before the test ends, or the device's destructor
            // would wait for ever.
            gaveUp.wait();
            return {{{0ms, replyFrame(21, {{1, 1}})}}};
        }
        if (tag == 22) return {{{0ms, replyFrame(22, {{2, 2}})}}};
        return {};  // silence
    });
    // The device answers in order, so the late reply to 21 reaches the port before the one to
    // 22: flushed before the poll of 22 or dropped as another tag's frame.
    auto w = worker();
    EXPECT_EQ(w->request(20), std::nullopt);  // silence
    EXPECT_EQ(w->request(21), std::nullopt);  // too late
    gaveUp.count_down();
    EXPECT_EQ(w->request(22), hexOf(replyFrame(22, {{2, 2}})));
    // A request that times out is not polled again.
    EXPECT_EQ(device.polled(), (std::vector<std::uint32_t>{20, 21, 22}));
    w->stop();
}

TEST_F(Receiver, AHangUpReopensThePortAndSendsThePendingPollAgain) {
    auto first = std::make_unique<Device>(comm_.PortName, [](std::uint32_t) {
        Action a;
        a.hangUp = true;
        return a;
    });
    // The reply wait has to cover the hang-up, the reopening of the port and the second poll, all
    // within one request.
    auto w = worker(5000ms);
    std::optional<std::string> reply;
    std::thread asker([&] { reply = w->request(31); });
    // Only when the first device has seen the poll is it certain that the request was already sent
    // and is now pending.
    EXPECT_TRUE(eq::test::waitUntil([&] { return !first->polled().empty(); }));
    // The old device is gone before the new one takes over the link, so the reply can come only
    // from the second.
    first.reset();
    Device second(comm_.PortName, [](std::uint32_t tag) -> Action {
        return {{{0ms, replyFrame(tag, {{4, 40}})}}};
    });
    asker.join();
    EXPECT_EQ(reply, hexOf(replyFrame(31, {{4, 40}})));
    EXPECT_EQ(second.polled(), (std::vector<std::uint32_t>{31}));
    w->stop();
}

TEST_F(Receiver, WithoutAPortRequestsTimeOutAndStopWakesThem) {
    comm_.PortName = (dir_ / "missing").string();
    // A turn wait far beyond the test's own: only stop() can end the request in time.
    auto w = std::make_shared<SerialWorker>(comm_, SerialWorker::Waits{10min, 200ms, 100ms});
    w->start();
    // Starts with a value, so that the empty result checked below must have come from request().
    std::optional<std::string> reply = "x";
    std::atomic<bool> answered = false;
    std::thread asker([&] {
        reply = w->request(1);
        answered = true;
    });
    // Waits until the request is in the queue; otherwise stop() might run first and the test would
    // cover only a request made after the stop.
    EXPECT_TRUE(eq::test::waitUntil([&] { return w->queued() == 1; }));
    w->stop();
    EXPECT_TRUE(eq::test::waitUntil([&] { return answered.load(); }));
    asker.join();
    EXPECT_EQ(reply, std::nullopt);
    // Stopped, a request answers at once.
    EXPECT_EQ(w->request(2), std::nullopt);
}

TEST_F(Receiver, ReferencePointsAreStoredAndReplaced) {
    const std::string x5 =
        "SELECT m.x, m.y, d.beaconid, d.rssi FROM cps_d d JOIN cps_m m ON m.id = d.pid "
        "ORDER BY m.x, m.y, d.beaconid";
    EXPECT_EQ(saveData(hexOf(replyFrame(7, {{1, 50}, {2, 60}})), 0, 0).data, kSaved);
    // Readings are replaced beacon by beacon: 1 goes from 50 to 55, 3 is added, and 2 keeps its 60
    // although this frame does not mention it.
    EXPECT_EQ(saveData(hexOf(replyFrame(7, {{1, 55}, {3, 70}})), 0, 0).data, kSaved);
    EXPECT_EQ(saveData(hexOf(replyFrame(7, {{1, 80}})), -5, 20).data, kSaved);
    EXPECT_EQ(db_->query(x5), (eq::test::TextTable{{"-5", "20", "1", "80"},
                                                   {"0", "0", "1", "55"},
                                                   {"0", "0", "2", "60"},
                                                   {"0", "0", "3", "70"}}));
    // A frame without a pair stores the point only.
    const auto none = saveData("55aa0600000700000132", 30, 30);
    // Storing a point without readings counts as a success; only the data says that there were
    // none.
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.data, kNoData);
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM cps_m WHERE x = 30 AND y = 30"), "1");
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM cps_m"), "6");
}

TEST_F(Receiver, ThePositionIsTheMeanOfTheNearestPoints) {
    // Distances to the tag's readings (1: 50, 2: 60): 4, 6, 9 and 20.
    db_->exec(
        "INSERT INTO cps_d VALUES (1,1,52),(1,2,62),(2,1,53),(2,2,63),(3,1,54),(3,2,65),"
        "(4,1,60),(4,2,70)");
    const std::string frame = hexOf(replyFrame(7, {{1, 50}, {2, 60}}));
    // A distance is the sum of the absolute differences: point 1 gives |52 - 50| + |62 - 60| = 4.
    // With k = 3 the point at distance 20 is left out, and each coordinate is the plain mean of
    // the other three, 10 / 3, written as text with four decimals.
    const auto r = savePointData(frame, 3);
    ASSERT_TRUE(r.ok) << r.data.dump();
    EXPECT_EQ(r.data, Json::parse(R"({"list":[{"X":"3.3333","Y":"3.3333"}],"total":1,"code":0,
                                      "message":"ok","pageSize":0})"))
        << r.data.dump();
    // Besides computing the position, the call stores the tag's own readings, one row for each
    // beacon.
    EXPECT_EQ(db_->query("SELECT tagid, beaconid, rssi FROM cps_point ORDER BY beaconid"),
              (eq::test::TextTable{{"7", "1", "50"}, {"7", "2", "60"}}));
    // k = 0: a row without X and Y.
    EXPECT_EQ(savePointData(frame, 0).data["list"], Json::parse(R"([{}])"));
    EXPECT_EQ(savePointData("55aa05000007000000", 3).data, kNoData);
}

TEST_F(Receiver, RoutesPollStoreAndAnswer) {
    db_->exec(
        "INSERT INTO cps_d VALUES (1,1,52),(1,2,62),(2,1,53),(2,2,63),(3,1,54),(3,2,65),"
        "(4,1,60),(4,2,70)");
    Device device(comm_.PortName, [](std::uint32_t tag) -> Action {
        if (tag == 99) return {};
        return {{{0ms, replyFrame(tag, {{1, 50}, {2, 60}})}}};
    });
    // Tag 99 is never answered, so the short reply wait keeps its time-out brief.
    auto w = worker(300ms);
    setActiveWorker(w);
    EXPECT_EQ(call("GET", "/cps/7/3")["data"]["list"],
              Json::parse(R"([{"X":"3.3333","Y":"3.3333"}])"));
    // The coordinates accept a leading plus or minus; ids and the limit do not, as the cases below
    // show.
    EXPECT_EQ(call("POST", "/comm/5/+10/-10/"), ok(kSaved));
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM cps_d d JOIN cps_m m ON m.id = d.pid "
                          "WHERE m.x = 10 AND m.y = -10"),
              "2");
    EXPECT_EQ(call("GET", "/cps/99/3"), fail("超时"));
    // The answer names the parameter that was refused. The long limit is made of digits only but
    // does not fit in 64 bits, and +-1 has one sign too many.
    for (const auto& [path, name] :
         std::vector<std::pair<std::string, std::string>>{{"/cps/x/3", "id"},
                                                          {"/cps/-1/3", "id"},
                                                          {"/cps/7/-3", "limit"},
                                                          {"/cps/7/99999999999999999999", "limit"},
                                                          {"/comm/5/1.5/0/", "x"},
                                                          {"/comm/5/0/+-1/", "y"},
                                                          {"/comm/+5/0/0/", "id"}}) {
        EXPECT_EQ(call("GET", path), (Json{{"code", 200}, {"msg", "请求参数错误"}, {"data", name}}))
            << path;
    }
    // The refused paths left no poll here: parameters are checked before the receiver is asked.
    EXPECT_EQ(device.polled(), (std::vector<std::uint32_t>{7, 5, 99}));
    w->stop();
}

// A reply too short to hold a tag id (L below 4) still answers its poll: "no data", never a
// time-out; the reference point is stored, no reading is.
TEST_F(Receiver, AFrameTooShortForATagAnswersNoData) {
    // The tag ends at byte 7, so a frame needs eight bytes, L = 4, to hold one. These have L = 2,
    // 0 and 3, which makes six, four and seven bytes.
    Device device(comm_.PortName, [](std::uint32_t tag) -> Action {
        if (tag == 40) return {{{0ms, {0x55, 0xAA, 0x02, 0x00, 0x00, 0x00}}}};
        if (tag == 41) return {{{0ms, {0x55, 0xAA, 0x00, 0x00}}}};
        return {{{0ms, {0x55, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x00}}}};
    });
    auto w = worker(5000ms);
    setActiveWorker(w);
    EXPECT_EQ(call("GET", "/cps/40/3"), ok(kNoData));
    EXPECT_EQ(call("POST", "/comm/41/7/8/"), ok(kNoData));
    EXPECT_EQ(call("GET", "/comm/42/7/9/"), ok(kNoData));
    EXPECT_EQ(device.polled(), (std::vector<std::uint32_t>{40, 41, 42}));
    // Only the two comm calls give coordinates, and each stored its point, whether sent as POST or
    // GET.
    EXPECT_EQ(db_->query("SELECT x, y FROM cps_m WHERE x = 7 ORDER BY y"),
              (eq::test::TextTable{{"7", "8"}, {"7", "9"}}));
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM cps_d"), "0");
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM cps_point"), "0");
    w->stop();
}

TEST(DecimalParam, Cases) {
    EXPECT_EQ(decimalParam("0", false), 0);
    EXPECT_EQ(decimalParam("9223372036854775807", false), INT64_MAX);
    // The second argument allows a sign. The lowest value has a magnitude one above INT64_MAX, so
    // reading the digits as a positive number and then negating would overflow.
    EXPECT_EQ(decimalParam("-9223372036854775808", true), INT64_MIN);
    EXPECT_EQ(decimalParam("+7", true), 7);
    // -1 and +7 fail only because no sign is allowed here; the last value is INT64_MAX + 1.
    // Blanks, exponents and hex prefixes are refused, not skipped or cut off.
    for (const char* bad : {"", "-", "+", "1e3", " 1", "0x10", "-1", "+7", "9223372036854775808"}) {
        EXPECT_EQ(decimalParam(bad, false), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace eq::devices::serial
