/*
 * Plays an SMTP server on a loopback port and keeps a record of what each client sent. A
 * background thread accepts one connection at a time and runs its dialogue to the end; the
 * finished record then goes into sessions_ under the mutex, and readers get copies. The dialogue
 * runs through a channel that can switch from plain text to TLS midway, with a certificate made in
 * the constructor. start must run before the port is known.
 */
#include "support/smtp_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "support/stand_in_server.h"
#include "support/test_db.h"

namespace eq::test {
namespace {

// One connection: plain socket, then TLS after STARTTLS.
class Channel final {
public:
    // Owns `fd` from here on: the destructor closes it, after the TLS objects that use it.
    explicit Channel(int fd) : fd_(fd) {}
    ~Channel() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        if (ctx_) SSL_CTX_free(ctx_);
        ::close(fd_);
    }
    bool startTls(const std::string& cert, const std::string& key) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            return false;
        }
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        // Plain text that the client sent ahead of the handshake is dropped, so that it cannot
        // pass for commands received over TLS.
        buffer_.clear();
        return SSL_accept(ssl_) == 1;
    }
    void send(const std::string& text) {
        if (ssl_) {
            SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
        } else {
            (void)!::write(fd_, text.data(), text.size());
        }
    }
    // One line without its CRLF; false when the peer went away (or 10 s of silence).
    bool readLine(std::string& line) {
        for (;;) {
            // One read may bring several lines or part of one, and what follows the first CRLF
            // waits for the next call: "NOOP\r\nQU" yields "NOOP" and keeps "QU".
            if (const auto nl = buffer_.find("\r\n"); nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 2);
                return true;
            }
            char buf[4096];
            int n = 0;
            // TLS reads skip the poll, because bytes OpenSSL has already decrypted do not show on
            // the socket. The receive timeout set in serve bounds them instead.
            if (ssl_) {
                n = SSL_read(ssl_, buf, sizeof buf);
            } else {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 10000) <= 0) return false;
                n = static_cast<int>(::read(fd_, buf, sizeof buf));
            }
            if (n <= 0) return false;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
};

bool startsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Folds `s` alone, so `prefix` must be given in upper case.
        if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

std::string between(const std::string& s, char open, char close) {
    // Takes the first `open` and the last `close`. An empty pair "<>" gives "", the same as
    // missing brackets.
    const auto a = s.find(open);
    const auto b = s.rfind(close);
    if (a == std::string::npos || b == std::string::npos || b < a) return {};
    return s.substr(a + 1, b - a - 1);
}

}  // namespace

std::string base64Decode(const std::string& text) {
    std::string clean;
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') clean += c;
    }
    if (clean.empty()) return {};
    std::string out(clean.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    // Negative for a bad character or a length that is not a multiple of four; the caller sees "",
    // as for empty input.
    if (n < 0) return {};
    std::size_t len = static_cast<std::size_t>(n);
    // The decoder counts padding as zero bytes. For "YQ==" n is 3, and the two '=' bring it down
    // to 1, the single byte "a".
    if (clean.size() >= 1 && clean.back() == '=') --len;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

SmtpStandIn::SmtpStandIn(bool offerStartTls) : offerStartTls_(offerStartTls) {
    std::string pattern = tempDir() + "/eq-smtp-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("smtp stand-in: no folder");
    dir_ = pattern;
    certFile_ = dir_ + "/cert.pem";
    keyFile_ = dir_ + "/key.pem";
    if (!makeSelfSignedCertificate(dir_, certFile_, keyFile_)) {
        throw std::runtime_error("smtp stand-in: openssl could not make a certificate");
    }
}

SmtpStandIn::~SmtpStandIn() {
    // The thread must be gone before the folder is, because a session may still load the
    // certificate from it.
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void SmtpStandIn::start() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        throw std::runtime_error("smtp stand-in: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The socket is already listening, so a client can connect as soon as start returns; the
    // kernel queues it until the thread accepts.
    thread_ = std::thread([this] { serve(); });
}

void SmtpStandIn::stop() {
    stopping_ = true;
    // Joining before the close keeps serve from polling a closed descriptor. A running session is
    // not cut short: the join waits for it. A second call does nothing.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

std::vector<SmtpSession> SmtpStandIn::sessions() const {
    const std::lock_guard lock(mu_);
    return sessions_;
}

std::vector<SmtpSession> SmtpStandIn::waitForSessions(std::size_t count) const {
    std::unique_lock lock(mu_);
    // Running out of time is no error: the sessions so far are returned, so the test has to check
    // the size.
    ended_.wait_for(lock, std::chrono::seconds(10), [&] { return sessions_.size() >= count; });
    return sessions_;
}

void SmtpStandIn::serve() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Wakes every 50 ms, so that stopping_ is noticed even when no client connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        timeval tv{10, 0};  // a silent client never holds the stand-in for long
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        session(fd);
    }
}

void SmtpStandIn::session(int fd) {
    Channel ch(fd);
    SmtpSession s;
    const auto keep = [&] {
        const std::lock_guard lock(mu_);
        sessions_.push_back(s);
        ended_.notify_all();
    };
    ch.send("220 127.0.0.1 stand-in ESMTP\r\n");
    std::string line;
    bool awaitingAuth = false;
    while (ch.readLine(line)) {
        // A separately sent AUTH response is recorded here as well; message lines are not, since
        // the DATA branch reads them itself.
        s.commands.push_back(line);
        if (awaitingAuth || startsWithNoCase(line, "AUTH PLAIN")) {
            // The response stands either on the AUTH line, after the 10 characters of "AUTH
            // PLAIN", or alone on the line that follows a 334 prompt.
            std::string b64 = awaitingAuth ? line : line.substr(10);
            while (!b64.empty() && b64.front() == ' ') b64.erase(b64.begin());
            if (b64.empty()) {
                awaitingAuth = true;
                ch.send("334 \r\n");
                continue;
            }
            awaitingAuth = false;
            const std::string plain = base64Decode(b64);
            // PLAIN joins identity, user and password with NUL bytes: an empty identity and the
            // user "tester" put a at 0 and b at 7. Any response with both separators is accepted,
            // and the test judges the recorded values.
            const auto a = plain.find('\0');
            const auto b = a == std::string::npos ? a : plain.find('\0', a + 1);
            if (b == std::string::npos) {
                ch.send("501 malformed\r\n");
                continue;
            }
            s.authIdentity = plain.substr(0, a);
            s.authUser = plain.substr(a + 1, b - a - 1);
            s.authPassword = plain.substr(b + 1);
            s.authenticated = true;
            ch.send("235 2.7.0 accepted\r\n");
        } else if (startsWithNoCase(line, "EHLO") || startsWithNoCase(line, "HELO")) {
            // Until TLS is on, an offering server lists STARTTLS without AUTH, so that a client
            // going by the list upgrades first. Its next EHLO then gets the AUTH line.
            if (offerStartTls_ && !s.tls) {
                ch.send("250-127.0.0.1\r\n250-STARTTLS\r\n250 8BITMIME\r\n");
            } else {
                ch.send("250-127.0.0.1\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
            }
        } else if (startsWithNoCase(line, "STARTTLS") && offerStartTls_ && !s.tls) {
            // Must leave in plain text before the handshake, because the client starts TLS on
            // seeing it.
            ch.send("220 2.0.0 ready\r\n");
            if (!ch.startTls(certFile_, keyFile_)) break;
            s.tls = true;
        } else if (startsWithNoCase(line, "MAIL FROM:")) {
            s.mailFrom = between(line, '<', '>');
            ch.send("250 ok\r\n");
        } else if (startsWithNoCase(line, "RCPT TO:")) {
            s.rcpt.push_back(between(line, '<', '>'));
            ch.send("250 ok\r\n");
        } else if (startsWithNoCase(line, "DATA")) {
            ch.send("354 go ahead\r\n");
            std::string data;
            bool ended = false;
            while (ch.readLine(line)) {
                if (line == ".") {
                    ended = true;
                    break;
                }
                // Undoes dot stuffing: a text line ".x" arrives as "..x". The check for a lone dot
                // comes first, since that one ends the message.
                if (!line.empty() && line[0] == '.') line.erase(0, 1);
                data += line + "\r\n";
            }
            // The peer went away in mid-message, so the partial text is discarded.
            if (!ended) break;
            // A further message on the same connection replaces this text, while its recipients
            // add to the earlier ones.
            s.data = data;
            s.delivered = true;
            ch.send("250 ok queued\r\n");
        } else if (startsWithNoCase(line, "QUIT")) {
            ch.send("221 bye\r\n");
            break;
        } else if (startsWithNoCase(line, "RSET") || startsWithNoCase(line, "NOOP")) {
            ch.send("250 ok\r\n");
        } else {
            ch.send("502 not implemented\r\n");
        }
    }
    // Each way out of the loop leads here, so a broken-off session is recorded too. The connection
    // closes only afterwards, when `ch` is destroyed.
    keep();
}

}  // namespace eq::test
