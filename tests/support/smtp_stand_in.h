#pragma once
// A local stand-in for a mail submission server: SMTP on 127.0.0.1 with a free port chosen at
// run time, speaking EHLO, STARTTLS (with a self-signed certificate for 127.0.0.1 made by
// makeSelfSignedCertificate; trust it through caFile()), AUTH PLAIN, MAIL, RCPT, DATA and QUIT.
// Without STARTTLS it offers AUTH in the clear, so tests can see that a client sends no
// password there. It serves one connection at a time and records every session.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace eq::test {

struct SmtpSession final {
    std::vector<std::string> commands;  // every command line received, in order (AUTH data too)
    bool tls = false;                   // STARTTLS completed
    bool authenticated = false;
    std::string authIdentity;  // the authorisation identity of AUTH PLAIN
    std::string authUser;
    std::string authPassword;
    std::string mailFrom;           // the address inside MAIL FROM:<...>
    std::vector<std::string> rcpt;  // the addresses inside RCPT TO:<...>
    std::string data;               // the message, dot-unstuffed, CRLF line ends
    bool delivered = false;         // DATA ended and was accepted
};

class SmtpStandIn final {
public:
    explicit SmtpStandIn(bool offerStartTls = true);
    ~SmtpStandIn();  // stops and joins
    SmtpStandIn(const SmtpStandIn&) = delete;
    SmtpStandIn& operator=(const SmtpStandIn&) = delete;

    void start();
    void stop();
    int port() const { return port_; }
    const std::string& caFile() const { return certFile_; }
    // The sessions that have ended.
    std::vector<SmtpSession> sessions() const;
    // Waits (at most 10 s) until `count` sessions have ended; the client may return before the
    // stand-in has finished its side of a session.
    std::vector<SmtpSession> waitForSessions(std::size_t count) const;

private:
    void serve();
    void session(int fd);

    bool offerStartTls_;
    std::string dir_, certFile_, keyFile_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    mutable std::condition_variable ended_;
    std::vector<SmtpSession> sessions_;
};

// Standard base64 decoding (padding honoured, line ends and blanks skipped).
std::string base64Decode(const std::string& text);

}  // namespace eq::test
