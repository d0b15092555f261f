/*
 * Makes the three EAS calls: login, part master data and bill import. Each fills a template with
 * its values, posts the text through exchange, and hands the body to decodeReply and the matching
 * judge function. A transport failure returns early with its own error text. The session id comes
 * from the caller; nothing here renews it or repeats a call.
 */
#include "erp/eas/soap_calls.h"

#include <iostream>

#include "config/settings.h"
#include "erp/bill_label.h"
#include "erp/eas/session.h"
#include "erp/eas/templates.h"
#include "http/client.h"
#include "json/json.h"
#include "log/log.h"

namespace eq::erp::eas {

namespace {

// When error is set the body stays empty, so callers look at error first.
struct Exchange final {
    std::optional<std::string> error;  // transport failure
    std::string body;
};

Exchange exchange(const std::string& url, const std::string& text) {
    http::ClientRequest req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Content-Type", "text/xml"}, {"SOAPAction", "application/soap+xml"}};
    req.body = text;
    req.timeout = config::outgoingHttpTimeout(config::settings().conf.http);
    // The body carries the password (login) or the session: it goes to the address of the
    // settings and nowhere else. A redirect that would turn it into a GET is no answer either.
    req.sameOrigin = true;
    req.keepMethod = true;
    const http::ClientResult reply = http::Client::fromSettings().perform(req);
    Exchange out;
    if (!reply.ok) {
        std::cout << reply.error << std::endl;
        // A refused redirect is also logged with the address it pointed to; the caller gets only
        // the error text.
        if (!reply.refusedLocation.empty()) {
            EQ_ERROR(labelled("EAS call"), url, "failed:", reply.error, reply.refusedLocation);
        }
        out.error = reply.error;
        return out;
    }
    out.body = reply.body;
    return out;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, since it would match at every step and the loop
// would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A decoding error is only printed here. The Reply goes on regardless, because the judge functions
// decide what an undecoded reply means.
Reply decodePrinted(const std::string& body) {
    Reply reply = decodeReply(body);
    if (!reply.decoded) std::cout << reply.decodeError << std::endl;
    return reply;
}

}  // namespace

// The keys written here are the field names EAS receives, so renaming one changes the interface.
std::string partJson(const PartRecord& p) {
    json::Json j = json::Json::object();
    j["materialNumber"] = p.materialNumber;
    j["materialName"] = p.materialName;
    j["materialGroup"] = p.materialGroup;
    j["model"] = p.model;
    j["baseUnit"] = p.baseUnit;
    j["status"] = p.status;
    j["kaClass"] = p.kaClass;
    return json::dump(j, true);
}

// With an empty url the address recorded by InitWebS is used and the template text stays as built;
// the session task logs in this way. Another url also switches "PORB" to "VREL" in the request.
LoginOutcome EASWebServiceLogin(const std::string& url) {
    const LoginValues v = loginValues();
    const Namespaces ns = Namespaces::fromSettings();
    TemplateValues values;
    values.userName = v.UserName;
    values.password = v.Password;
    values.slnName = v.SlnName;
    values.dcName = v.DcName;
    values.language = v.Language;
    values.dbType = v.DbType;
    // The real request must be built before the password is cleared below, since both texts come
    // from the same values.
    std::string text = ReplaceStrWebSevice("login", values, ns);
    // The console line shows the request without the password.
    values.password.clear();
    std::string shown = ReplaceStrWebSevice("login", values, ns);
    if (!url.empty()) {
        replaceAll(text, "PORB", "VREL");
        // Replaced here too, so the printed line matches what is sent.
        replaceAll(shown, "PORB", "VREL");
    }
    console::line("resstr:" + shown);
    const Exchange ex = exchange((url.empty() ? v.Url : url) + kLoginPath, text);
    if (ex.error) return LoginOutcome{{}, ex.error};
    return judgeLogin(decodePrinted(ex.body));
}

std::optional<std::string> EASWebServicInsertParts(const std::string& sessionId,
                                                   const std::string& url, const PartRecord& part) {
    const std::string strJson = partJson(part);
    std::cerr << strJson << std::endl;
    TemplateValues values;
    values.sessionId = sessionId;
    values.strJson = strJson;
    const std::string text = ReplaceStrWebSevice("InsertParts", values, Namespaces::fromSettings());
    const Exchange ex = exchange((url.empty() ? loginValues().Url : url) + kMasterDataPath, text);
    // Returned before judging: the body is empty at this point, and the judge would report that
    // empty text instead of the reason.
    if (ex.error) return ex.error;
    return judgeSynMaterial(decodePrinted(ex.body), ex.body);
}

// Takes no url, unlike the other two calls: bills go to the address recorded by InitWebS. The bill
// type travels beside the bill JSON as a template value of its own.
std::optional<std::string> EASWebServicInsertPartsuselaid(const std::string& sessionId,
                                                          const std::string& strJson,
                                                          const std::string& billType) {
    TemplateValues values;
    values.sessionId = sessionId;
    values.strJson = strJson;
    values.billType = billType;
    const std::string text =
        ReplaceStrWebSevice("InsertPartsuselaidStr", values, Namespaces::fromSettings());
    const Exchange ex = exchange(loginValues().Url + kScmPath, text);
    if (ex.error) return ex.error;
    // The raw body is passed along with the decoded reply because it serves as the error text when
    // the reply has no readable status.
    return judgeImportBill(decodePrinted(ex.body), ex.body);
}

}  // namespace eq::erp::eas
