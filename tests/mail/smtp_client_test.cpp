// The SMTP client against the loopback stand-in: STARTTLS, AUTH PLAIN, the message form, and
// the refusals (no STARTTLS, an untrusted certificate, no sender or recipient).
#include "mail/smtp_client.h"

#include <gtest/gtest.h>

#include "support/smtp_stand_in.h"

namespace eq::mail {
namespace {

// Checks the mail client from the pieces up: reading the host setting, encoding headers, filtering
// addresses, then sendMail as a whole. The sending tests start an SmtpStandIn on loopback, build
// an SmtpServer from its port and CA file, and afterwards inspect the sessions it recorded.
// sendMail returns its error as text, so an empty string means success. Both outcomes are also
// searched for the password, which must not show up in the error text or on stderr.
TEST(MailHost, Setting) {
    struct Case {
        const char* setting;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"smtp.example.com", "smtp.example.com", 587},
        {"smtp.example.com:2525", "smtp.example.com", 2525},
        {"127.0.0.1:25", "127.0.0.1", 25},
        {"[::1]:465", "[::1]", 465},
        {"", "", 587},
        {"smtp.example.com:", "", 587},
        {"smtp.example.com:0", "", 587},
        {"smtp.example.com:70000", "", 587},
        {"smtp.example.com:x", "", 587},
        {"user@host", "", 587},
        {"host/path", "", 587},
    };
    for (const auto& c : cases) {
        const SmtpServer s = parseMailHost(c.setting);
        EXPECT_EQ(s.host, c.host) << c.setting;
        // A refused setting is recognised by its empty host alone; the 587 in those rows is not
        // compared.
        if (*c.host) {
            EXPECT_EQ(s.port, c.port) << c.setting;
        }
    }
}

TEST(MailMessage, EncodedWordsAndAddresses) {
    EXPECT_EQ(encodeWords("Daily report"), "Daily report");
    // Two characters are six UTF-8 bytes, which Base64 turns into eight characters without
    // padding.
    EXPECT_EQ(encodeWords("设备"), "=?UTF-8?B?6K6+5aSH?=");
    // Long texts become several words, never cut inside a character.
    const std::string words =
        encodeWords(std::string(20, 'x') + "设备指标设备指标设备指标设备指标");
    // CRLF and a space fold the header between two encoded words. The 20 letters and 16 three-byte
    // characters make 68 bytes, 92 in Base64, over the 75 characters one encoded word may have.
    EXPECT_NE(words.find("?=\r\n =?UTF-8?B?"), std::string::npos);
    // Each would change an SMTP command or header it was pasted into: a line break starts a new
    // command, a comma makes two addresses.
    for (const char* bad : {"", "a b@x", "a\r\nRCPT TO:<x>", "<a@x>", "a@x,b@y"}) {
        EXPECT_FALSE(plainAddress(bad)) << bad;
    }
    EXPECT_TRUE(plainAddress("sender@example.com"));
}

Message sample() {
    Message m;
    m.from = "sender@example.com";
    m.to = {"a@example.com", "b@example.com"};
    m.subject = "日报";
    // A line with only a dot ends DATA in SMTP, so it has to be escaped for "end" to stay in the
    // message.
    m.body = "正文\nline 2\n.\nend";
    // The explicit length 6 keeps the zero byte, where a plain C string would stop after four.
    m.attachment = Attachment{"2025-03-10集团设备指标.xlsx", std::string("PK\x03\x04\x00\xff", 6)};
    return m;
}

TEST(SmtpClient, SendsOverStartTls) {
    test::SmtpStandIn server;
    server.start();
    SmtpServer s{"127.0.0.1", server.port(), server.caFile()};
    testing::internal::CaptureStderr();
    const std::string err = sendMail(s, sample(), "sender@example.com", "pa55-word");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(printed.find("pa55-word"), std::string::npos);
    const auto sessions = server.waitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    const auto& x = sessions[0];
    EXPECT_TRUE(x.tls);
    EXPECT_TRUE(x.authenticated);
    // AUTH PLAIN carries three fields; the first, the identity to act as, stays empty.
    EXPECT_EQ(x.authIdentity, "");
    EXPECT_EQ(x.authUser, "sender@example.com");
    EXPECT_EQ(x.authPassword, "pa55-word");
    EXPECT_EQ(x.mailFrom, "sender@example.com");
    EXPECT_EQ(x.rcpt, (std::vector<std::string>{"a@example.com", "b@example.com"}));
    EXPECT_TRUE(x.delivered);
    EXPECT_NE(x.data.find("\r\nFrom: sender@example.com\r\n"), std::string::npos);
    EXPECT_NE(x.data.find("\r\nTo: a@example.com,\r\n b@example.com\r\n"), std::string::npos);
    EXPECT_NE(x.data.find("\r\nSubject: =?UTF-8?B?5pel5oql?=\r\n"), std::string::npos);
    EXPECT_NE(x.data.find("\r\nMessage-ID: <"), std::string::npos);
    // rfind from position 0 matches only at the very start, so Date has to be the first header.
    EXPECT_EQ(x.data.rfind("Date: ", 0), 0u);
    EXPECT_NE(x.data.find("filename*=UTF-8''2025-03-10%E9%9B%86"), std::string::npos);
}

TEST(SmtpClient, Refusals) {
    test::SmtpStandIn plain(false);
    plain.start();
    test::SmtpStandIn tls;
    tls.start();
    struct Case {
        const char* what;
        SmtpServer server;
        Message message;
        // True if the refusal comes out of the SMTP conversation, false if it must come before any
        // connection is made.
        bool connects;
    };
    Message noSender = sample();
    noSender.from.clear();
    Message noRecipient = sample();
    noRecipient.to.clear();
    Message injected = sample();
    // The line break would end RCPT TO and send DATA as a command. It follows two good recipients,
    // so checking only the first is not enough.
    injected.to.push_back("x@example.com>\r\nDATA");
    const Case cases[] = {
        {"no STARTTLS", {"127.0.0.1", plain.port(), tls.caFile()}, sample(), true},
        {"untrusted certificate", {"127.0.0.1", tls.port(), ""}, sample(), true},
        {"no sender", {"127.0.0.1", tls.port(), tls.caFile()}, noSender, false},
        {"no recipient", {"127.0.0.1", tls.port(), tls.caFile()}, noRecipient, false},
        {"bad address", {"127.0.0.1", tls.port(), tls.caFile()}, injected, false},
        {"no host", {"", tls.port(), tls.caFile()}, sample(), false},
    };
    for (const auto& c : cases) {
        // Sessions add up over the rows, so each row is judged by the difference.
        const auto plainBefore = plain.sessions().size();
        const auto tlsBefore = tls.sessions().size();
        const auto before = plainBefore + tlsBefore;
        const std::string err = sendMail(c.server, c.message, "sender@example.com", "pa55-word");
        EXPECT_NE(err, "") << c.what;
        EXPECT_EQ(err.find("pa55-word"), std::string::npos) << c.what;
        if (c.connects) {
            if (c.server.port == plain.port()) {
                plain.waitForSessions(plainBefore + 1);
            } else {
                tls.waitForSessions(tlsBefore + 1);
            }
        }
        const auto after = plain.sessions().size() + tls.sessions().size();
        EXPECT_EQ(after - before, c.connects ? 1u : 0u) << c.what;
    }
    // Neither server ever received AUTH or a message.
    for (const auto* server : {&plain, &tls}) {
        for (const auto& s : server->sessions()) {
            EXPECT_FALSE(s.authenticated);
            EXPECT_FALSE(s.delivered);
            for (const auto& cmd : s.commands) EXPECT_NE(cmd.rfind("AUTH", 0), 0u) << cmd;
        }
    }
}

}  // namespace
}  // namespace eq::mail
