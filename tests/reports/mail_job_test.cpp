// The report mail job: sender and recipients from `mailreport`, the day's workbook attached,
// the message as a mail program decodes it, and the cases that send nothing.
#include "reports/mail_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/handles.h"
#include "report_env.h"
#include "support/smtp_stand_in.h"

namespace eq::reports {
namespace {

using testing::localTime;

// The unfolded value of a header of the message's head.
std::string headerOf(const std::string& data, const std::string& name) {
    // Cuts at the first blank line, so text in the body or in a MIME part that looks like a header
    // can't be found.
    const std::string head = data.substr(0, data.find("\r\n\r\n"));
    std::string unfolded;
    for (std::size_t i = 0; i < head.size(); ++i) {
        // Drops the line break together with the blank after it: two characters here and the third
        // by the loop's own step. "a,\r\n b" becomes "a,b", which is why a folded To list can be
        // compared as one string.
        if (head.compare(i, 3, "\r\n ") == 0) {
            i += 2;
            continue;
        }
        unfolded += head[i];
    }
    // The leading line feed ties the name to the start of a line, so "To" doesn't match inside
    // "Reply-To". The text gets a line feed in front and a line end behind, so that the first and
    // last headers are found in the same way.
    const std::string key = "\n" + name + ": ";
    const std::string text = "\n" + unfolded + "\r\n";
    const auto at = text.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return text.substr(start, text.find("\r\n", start) - start);
}

// "=?UTF-8?B?...?=" words (separated by blanks) decoded and joined.
std::string decodeWords(const std::string& value) {
    std::string out;
    std::size_t pos = 0;
    // The opening mark is 10 characters long, hence the offsets below. Base64 has no question
    // mark, so the next "?=" ends the word even after padding such as "==". Whatever stands
    // between two words is dropped.
    while ((pos = value.find("=?UTF-8?B?", pos)) != std::string::npos) {
        const auto end = value.find("?=", pos + 10);
        out += test::base64Decode(value.substr(pos + 10, end - pos - 10));
        pos = end + 2;
    }
    return out;
}

// The decoded body of the MIME part whose headers hold `marker`.
std::string partBody(const std::string& data, const std::string& marker) {
    // The body starts after the first blank line behind the marker and ends before the next line
    // that begins with "--", the MIME boundary. Base64 has no hyphen, so the content can't end the
    // part early.
    const auto at = data.find(marker);
    if (at == std::string::npos) return {};
    const auto start = data.find("\r\n\r\n", at) + 4;
    const auto end = data.find("\r\n--", start);
    return test::base64Decode(data.substr(start, end - start));
}

class MailJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env_ = new testing::ReportEnv("eq_test_reports_mail"); }
    static void TearDownTestSuite() {
        delete env_;
        env_ = nullptr;
    }
    void SetUp() override {
        env_->db().execFile("db/fixtures/reports.sql");
        // Leaves no workbook from an earlier test. WithoutTheDaysWorkbookTheMailHasNoAttachment
        // depends on this.
        std::filesystem::remove_all(env_->base() + "uploads/mailreport");
    }
    // Runs the job against the server and returns what it printed on standard error.
    std::string send(const mail::SmtpServer& server, TimePoint now = localTime(2025, 3, 10, 9)) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        SendMail(reports::ReportEnv{db::dbs(), env_->base(), now}, server);
        std::string out = ::testing::internal::GetCapturedStdout();
        return ::testing::internal::GetCapturedStderr() + out;
    }
    static testing::ReportEnv* env_;
};
testing::ReportEnv* MailJob::env_ = nullptr;

TEST_F(MailJob, SendsTheDaysWorkbook) {
    std::filesystem::create_directories(env_->base() + "uploads/mailreport");
    // The bytes needn't form a real workbook, as the job attaches the file as it is. NUL and 0xFF
    // show whether binary content survives; the explicit length is needed because the string would
    // otherwise end at the NUL.
    const std::string workbook = std::string("PK\x03\x04 workbook \x00\xff bytes", 20);
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
    // job reads them.
    std::ofstream(mailWorkbookPath(env_->base(), "2025-03-10"), std::ios::binary) << workbook;

    test::SmtpStandIn server;
    server.start();
    const std::string printed = send({"127.0.0.1", server.port(), server.caFile()});
    EXPECT_NE(printed.find("发送成功"), std::string::npos) << printed;
    EXPECT_NE(printed.find("boss@example.com\n"), std::string::npos);
    // The printed text may name the recipients but must not contain the sender's password.
    EXPECT_EQ(printed.find("S3cret-pas"), std::string::npos);

    const auto sessions = server.waitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    EXPECT_TRUE(s.tls);
    EXPECT_EQ(s.authIdentity, "");
    EXPECT_EQ(s.authUser, "sender@example.com");
    EXPECT_EQ(s.authPassword, "S3cret-pas");
    EXPECT_EQ(s.mailFrom, "sender@example.com");
    // type "0", "01", "1 " and none are recipients; the earlier sender row is neither.
    const std::vector<std::string> to = {"boss@example.com", "ops@example.com", "vet@example.com",
                                         "plain@example.com"};
    // The envelope decides who gets the mail and the To header is merely shown, so the two lists
    // are checked separately, both in the same order.
    EXPECT_EQ(s.rcpt, to);
    EXPECT_EQ(headerOf(s.data, "From"), "sender@example.com");
    EXPECT_EQ(headerOf(s.data, "To"),
              "boss@example.com,ops@example.com,vet@example.com,plain@example.com");
    EXPECT_EQ(decodeWords(headerOf(s.data, "Subject")), "设备指标日报 2025");
    EXPECT_EQ(partBody(s.data, "Content-Type: text/plain; charset=UTF-8"), "今日设备指标见附件。");
    // The file name is sent in two forms. This one is percent-encoded UTF-8, where 集 becomes
    // %E9%9B%86.
    EXPECT_NE(s.data.find("filename*=UTF-8''2025-03-10%E9%9B%86%E5%9B%A2%E8%AE%BE%E5%A4%87%E6%8C%"
                          "87%E6%A0%87.xlsx"),
              std::string::npos);
    // The second form holds the same name as encoded words. The blank before and the quote after
    // make the search skip the "filename*=" form.
    EXPECT_EQ(decodeWords(s.data.substr(s.data.find(" filename=\""))),
              "2025-03-10集团设备指标.xlsx");
    EXPECT_EQ(partBody(s.data, "Content-Disposition: attachment"), workbook);
}

TEST_F(MailJob, WithoutTheDaysWorkbookTheMailHasNoAttachment) {
    test::SmtpStandIn server;
    server.start();
    const std::string printed = send({"127.0.0.1", server.port(), server.caFile()});
    EXPECT_NE(printed.find("发送成功"), std::string::npos) << printed;
    const auto sessions = server.waitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    const auto& data = sessions[0].data;
    // A missing workbook isn't an error for the job: the mail still goes out, as a single part
    // instead of a multipart message.
    EXPECT_EQ(data.find("multipart"), std::string::npos);
    EXPECT_EQ(data.find("attachment"), std::string::npos);
}

TEST_F(MailJob, NothingIsSent) {
    test::SmtpStandIn plain(false);
    plain.start();
    test::SmtpStandIn tls;
    tls.start();
    struct Case {
        const char* what;
        const char* sql;  // run on the fixture first
        mail::SmtpServer server;
        // Tells whether the job should get as far as opening a connection. Problems with the table
        // must stop it before that, problems with the server's security after it.
        bool connects;
    };
    const Case cases[] = {
        {"no sender",
         "UPDATE mailreport SET type = '0' WHERE type = '1'",
         {"127.0.0.1", tls.port(), tls.caFile()},
         false},
        {"no recipient",
         "DELETE FROM mailreport WHERE id NOT IN (1, 3)",
         {"127.0.0.1", tls.port(), tls.caFile()},
         false},
        {"table unreadable",
         "DROP TABLE mailreport",
         {"127.0.0.1", tls.port(), tls.caFile()},
         false},
        {"server without STARTTLS", "", {"127.0.0.1", plain.port(), tls.caFile()}, true},
        {"certificate not trusted", "", {"127.0.0.1", tls.port(), ""}, true},
    };
    for (const auto& c : cases) {
        // Undoes the previous case's SQL, including the dropped table; the last two cases need a
        // sender and recipients again to reach the server.
        env_->db().execFile("db/fixtures/reports.sql");
        if (*c.sql) env_->db().exec(c.sql);
        // Both servers live through all cases and their session lists keep growing, so each case
        // is judged by the increase.
        const auto plainBefore = plain.sessions().size();
        const auto tlsBefore = tls.sessions().size();
        const auto before = plainBefore + tlsBefore;
        const std::string printed = send(c.server);
        EXPECT_NE(printed.find("sent err "), std::string::npos) << c.what << ": " << printed;
        EXPECT_EQ(printed.find("发送成功"), std::string::npos) << c.what;
        EXPECT_EQ(printed.find("S3cret-pas"), std::string::npos) << c.what;
        if (std::string(c.what) == "table unreadable") {
            EXPECT_NE(printed.find("err sql "), std::string::npos);
        }
        // The server may record a session after the job has already returned, so the test waits
        // for the new one before counting. Cases that shouldn't connect have nothing to wait for.
        if (c.connects) {
            if (c.server.port == plain.port()) {
                plain.waitForSessions(plainBefore + 1);
            } else {
                tls.waitForSessions(tlsBefore + 1);
            }
        }
        EXPECT_EQ(plain.sessions().size() + tls.sessions().size() - before, c.connects ? 1u : 0u)
            << c.what;
    }
    for (const auto* server : {&plain, &tls}) {
        for (const auto& s : server->sessions()) {
            EXPECT_FALSE(s.delivered);
            // rfind with position 0 matches at the start alone, so this fails for a command that
            // begins with AUTH. The login must not be tried without TLS or with an untrusted
            // certificate.
            for (const auto& cmd : s.commands) EXPECT_NE(cmd.rfind("AUTH", 0), 0u) << cmd;
        }
    }
}

}  // namespace
}  // namespace eq::reports
