#pragma once
// SMTP submission over libcurl: the connection is upgraded with STARTTLS (required: a server
// that does not offer it gets no password), the server certificate is verified with the trust
// of the outgoing HTTP client (system store plus CaFile), and the login is AUTH PLAIN with an
// empty authorisation identity. The password never appears in an error text.
#include <chrono>
#include <string>

#include "mail/message.h"

namespace eq::mail {

struct SmtpServer final {
    std::string host;
    int port = 587;
    std::string caFile;  // extra trusted CA ("" = the system store only)
    std::chrono::seconds timeout{120};
};

// "host" or "host:port" (also "[v6]:port"); port 587 when none is given. nullopt-like: an
// empty host when the setting is empty or the port is not a number in 1..65535.
SmtpServer parseMailHost(const std::string& setting);
// MailHost and CaFile of the settings.
SmtpServer serverFromSettings();

// Sends the message, logging in as `user` with `password`. Returns "" on success or the reason.
std::string sendMail(const SmtpServer& server, const Message& message, const std::string& user,
                     const std::string& password);

}  // namespace eq::mail
