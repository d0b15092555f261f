/*
 * Posts one JSON message to SAP and turns the outcome into an optional error text.
 * Gateway::envelope wraps a record with a DEST header that carries the target address, and SycnSap
 * reads the address back from that header, so a message has to come through envelope or bring its
 * own DEST. The reply body goes through decodeReplyBody to the caller's callback, which can fill
 * its fields with decodeObject, decodeTexts and decodeDest. The settings are fixed at
 * construction, and both envelope and SycnSap are const.
 */
#include "erp/sap/gateway.h"

#include <iostream>
#include <utility>

#include "config/settings.h"
#include "erp/bill_label.h"
#include "http/unmarshal.h"
#include "log/log.h"

namespace eq::erp::sap {

using json::Json;

void decodeTexts(const Json& object,
                 std::initializer_list<std::pair<const char*, std::string*>> fields) {
    // The first mismatch throws out of the loop, so fields earlier in the list are already filled
    // while later ones keep their old values.
    for (const auto& [key, out] : fields) http::field(object, key, *out);
}

const Json* decodeObject(const Json& object, const char* key) {
    const Json* v = http::findKey(object, key);
    // Absent and null take the same way out, so a reply without a DEST leaves the whole Dest
    // untouched.
    if (v == nullptr || v->is_null()) return nullptr;
    if (!v->is_object()) {
        throw Json::type_error::create(
            302,
            std::string("type must be object, but is ") + v->type_name() + " for \"" + key + "\"",
            v);
    }
    return v;
}

void decodeDest(const Json& reply, Dest& d) {
    if (const Json* dest = decodeObject(reply, "DEST")) {
        decodeTexts(*dest, {{"DEST_ID", &d.DestId},
                            {"BUSS_TP", &d.BussTp},
                            {"MESS_ID", &d.MessId},
                            {"STATUS", &d.Status},
                            {"MESS_TEXT", &d.MessText},
                            {"STATUS_OS", &d.StatusOs},
                            {"Url", &d.Url}});
    }
}

Gateway::Gateway(http::Client client, std::string baseUrl, std::string user, std::string password,
                 std::chrono::seconds timeout)
    : client_(std::move(client)),
      baseUrl_(std::move(baseUrl)),
      user_(std::move(user)),
      password_(std::move(password)),
      timeout_(timeout) {}

Gateway Gateway::fromSettings() {
    const auto& s = config::settings();
    return Gateway(http::Client::fromSettings(), s.conf.http.SapUrl, s.conf.http.SapName,
                   s.conf.http.SapPwd, config::outgoingHttpTimeout(s.conf.http));
}

Json Gateway::envelope(const Interface& api, Json data) const {
    Json dest = Json::object();
    dest["DEST_ID"] = "TRULK";
    dest["BUSS_TP"] = api.code;
    dest["MESS_ID"] = "";
    dest["STATUS"] = "";
    dest["MESS_TEXT"] = "";
    dest["STATUS_OS"] = "";
    // Plain concatenation: the interface paths begin with "/", so a base address that ends in "/"
    // yields a double slash.
    dest["Url"] = baseUrl_ + api.path;
    Json message = Json::object();
    message["DEST"] = std::move(dest);
    message["DATA"] = std::move(data);
    return message;
}

std::optional<std::string> Gateway::SycnSap(const Json& message,
                                            const std::function<void(const Json&)>& decode) const {
    std::string url;
    if (const auto dest = message.find("DEST"); dest != message.end() && dest->is_object()) {
        url = dest->value("Url", std::string());
    }
    const std::string body = messageText(message);
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        // No gateway address (sapurl empty or without a scheme): nothing can be sent.
        const std::string cause = "unsupported protocol scheme in \"" + url + "\"";
        EQ_ERROR(labelled("http newRequest :"), cause, url, body);
        return "SycnSap: http newRequest : " + cause;
    }
    http::ClientRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body;
    request.basicAuth = std::make_pair(user_, password_);  // always, even when both are empty
    request.timeout = timeout_;
    // A 301, 302 or 303 would turn the message into a GET without body: whatever that answers
    // is no reply to the message, so the redirect is not followed and the message fails.
    request.keepMethod = true;
    const http::ClientResult result = client_.perform(request);
    if (!result.ok) {
        if (result.refusedLocation.empty()) {
            console::error(labelled("http do "), result.error, {url, body});
        } else {
            console::error(labelled("http do "), result.error, {url, body, result.refusedLocation});
        }
        return "SycnSap: http do : " + result.error;
    }
    // The HTTP status is not tested here; it appears only in the log line when decoding fails, so
    // acceptance has to be read from the reply body.
    const auto cause = decodeReplyBody(result.body, decode);
    if (!cause) return std::nullopt;
    console::error(labelled("http decode "), *cause,
                   {url, result.body, std::to_string(result.status)});
    return "SycnSap: http decode : " + *cause;
}

std::optional<std::string> decodeReplyBody(std::string_view body,
                                           const std::function<void(const Json&)>& decode) {
    try {
        const Json reply = json::parse(body);
        if (!reply.is_null() && !reply.is_object()) {
            throw Json::type_error::create(
                302, std::string("type must be object, but is ") + reply.type_name(), &reply);
        }
        // A null body skips decode and still counts as success, so the caller finds its reply
        // record unchanged and must test the status in it.
        if (reply.is_object()) decode(reply);
        return std::nullopt;
    } catch (const Json::exception& e) {
        // Covers the type error thrown above as well as those raised inside decode; exceptions of
        // other kinds than the two caught here reach the caller.
        return std::string(e.what());
    } catch (const json::ParseError& e) {
        return std::string(e.what());
    }
}

std::string messageText(const Json& message) {
    return json::dump(message, true);
}

void printRecord(const Json& record) {
    std::cout << json::dump(record) << std::endl;
}

}  // namespace eq::erp::sap
