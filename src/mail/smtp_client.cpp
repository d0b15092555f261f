/*
 * Sends a rendered mail through libcurl and reads the server's address from the settings.
 * parseMailHost signals a bad setting by an empty host, which sendMail turns into an error text.
 * sendMail checks its input before it touches the network, renders the whole message into memory,
 * and lets libcurl pull it through readUpload while curl_easy_perform blocks the calling thread.
 */
#include "mail/smtp_client.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "config/settings.h"
#include "http/client.h"

namespace eq::mail {
namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Points at the rendered text without owning it, so that string must outlive the transfer.
struct Upload final {
    const std::string* data;
    std::size_t offset = 0;
};

// Hands over the next piece and moves the offset on; returning 0 tells libcurl the message has
// ended. With 10 bytes left and room for 4, the calls return 4, 4, 2 and 0.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto* up = static_cast<Upload*>(user);
    const std::size_t room = size * n;
    const std::size_t left = up->data->size() - up->offset;
    const std::size_t take = std::min(room, left);
    std::memcpy(buffer, up->data->data() + up->offset, take);
    up->offset += take;
    return take;
}

}  // namespace

SmtpServer parseMailHost(const std::string& setting) {
    SmtpServer s;
    std::string host = setting;
    std::string port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return SmtpServer{};
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return SmtpServer{};
            port = host.substr(close + 2);
        }
        // The brackets stay on the host because the URL needs them: "[::1]:25" gives host "[::1]"
        // and port 25.
        host = host.substr(0, close + 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        // A second colon means an IPv6 address without brackets, where the port cannot be told
        // from the address.
        if (host.find(':') != std::string::npos) return SmtpServer{};
    }
    // These characters would change how the URL built in sendMail is split up, for instance '@'
    // would turn the text before it into a user name.
    for (char c : host) {
        if (c == '/' || c == '@' || c == '?' || c == '#' || static_cast<unsigned char>(c) <= 0x20) {
            return SmtpServer{};
        }
    }
    // "mail:" leaves the port empty, which would otherwise pass as the default 587.
    if (!setting.empty() && setting.back() == ':') return SmtpServer{};
    if (!port.empty()) {
        int p = 0;
        for (char c : port) {
            // Checking p before each further digit keeps it at 655359 or less, so a long digit
            // string cannot overflow the int. The check after the loop catches 0 and a last digit
            // that went too far.
            if (c < '0' || c > '9' || p > 65535) return SmtpServer{};
            p = p * 10 + (c - '0');
        }
        if (p < 1 || p > 65535) return SmtpServer{};
        s.port = p;
    }
    s.host = host;
    return s;
}

SmtpServer serverFromSettings() {
    const auto& server = config::settings().server;
    SmtpServer s = parseMailHost(server.MailHost);
    s.caFile = server.CaFile;
    return s;
}

std::string sendMail(const SmtpServer& server, const Message& message, const std::string& user,
                     const std::string& password) {
    if (message.from.empty()) return "no sender";
    if (message.to.empty()) return "no recipient";
    if (!plainAddress(message.from)) return "the sender address is not usable";
    for (const auto& to : message.to) {
        if (!plainAddress(to)) return "a recipient address is not usable";
    }
    if (server.host.empty()) return "no mail server is configured (MailHost)";

    http::initCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return curl_easy_strerror(CURLE_FAILED_INIT);
    CURL* h = curl.get();

    const std::string url = "smtp://" + server.host + ":" + std::to_string(server.port);
    const std::string from = "<" + message.from + ">";
    const std::string data = renderMessage(message, std::chrono::system_clock::now());
    // libcurl does not copy the recipient list, so rcpt keeps it alive until the transfer is over;
    // curl_slist_append does copy each string, so the temporaries may go.
    std::unique_ptr<curl_slist, SlistDeleter> rcpt;
    curl_slist* list = nullptr;
    for (const auto& to : message.to) list = curl_slist_append(list, ("<" + to + ">").c_str());
    rcpt.reset(list);
    Upload upload{&data};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for its timeouts, which matters in a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // STARTTLS or nothing: the password never travels in the clear.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    http::applyTrust(h, server.caFile);
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, list);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    // With the size known beforehand, libcurl can announce it to a server that supports SIZE.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
    // A timeout of zero or less sets no limit on the whole transfer; the 30 seconds for connecting
    // still apply.
    if (server.timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(server.timeout.count()));
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);

    const CURLcode rc = curl_easy_perform(h);
    // The text depends on the result code alone, so neither the login nor the server's reply
    // appears in it.
    if (rc != CURLE_OK) return curl_easy_strerror(rc);
    return {};
}

}  // namespace eq::mail
