/*
 * Turns the XML body of an EAS answer into a verdict in two steps. decodeReply walks the children
 * of Body once and copies the interesting texts into a plain Reply, so nothing depends on the XML
 * document afterwards. The judge functions then read that Reply, and two of them parse the JSON
 * text carried inside it. They share no state, and a reply that cannot be understood comes out as
 * a failure or as an empty session id.
 */
#include "erp/eas/reply.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <pugixml.hpp>

#include "json/json.h"
#include "log/log.h"

namespace eq::erp::eas {

namespace {

// Cuts at the last colon: "soapenv:Body" gives "Body", a name without a prefix stays whole. The
// view points into the name passed in, so it must not outlive the document.
std::string_view localName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// Text and comment nodes are skipped and the first match wins. Without a match the null node comes
// back; pugixml lets it be walked like an empty element, so text(child(...)) then gives "".
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
    }
    return {};
}

// The character data directly inside an element (text and CDATA pieces joined).
std::string text(const pugi::xml_node& node) {
    std::string out;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    }
    return out;
}

}  // namespace

Reply decodeReply(std::string_view body) {
    Reply r;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        r.decodeError = std::string("XML syntax error: ") + parsed.description() + " at offset " +
                        std::to_string(parsed.offset);
        return r;
    }
    // Says only that the XML was well formed. A page without a Body still counts as decoded, with
    // every other field left at its default.
    r.decoded = true;
    const pugi::xml_node bodyNode = child(doc.document_element(), "Body");
    if (!bodyNode) return r;
    for (pugi::xml_node c = bodyNode.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view name = localName(c.name());
        if (name == "multiRef") {
            // A multiRef without a sessionId adds "", so judgeLogin may find an empty first entry.
            r.sessionIds.push_back(text(child(c, "sessionId")));
        } else if (name == "synMaterialResponse" && !r.hasSynMaterialResponse) {
            r.hasSynMaterialResponse = true;
            r.synMaterialReturn = text(child(c, "synMaterialReturn"));
        } else if (name == "importBillResponse" && !r.hasImportBillResponse) {
            // The flag tells an empty importBillReturn from a missing response, which
            // judgeImportBill needs. Later responses of the same name are ignored.
            r.hasImportBillResponse = true;
            r.importBillReturn = text(child(c, "importBillReturn"));
        }
    }
    return r;
}

LoginOutcome judgeLogin(const Reply& reply) {
    LoginOutcome out;
    if (!reply.sessionIds.empty()) {
        out.sessionId = reply.sessionIds.front();
    } else if (!reply.decoded) {
        out.error = reply.decodeError;
    }
    return out;
}

std::optional<std::string> judgeSynMaterial(const Reply& reply, const std::string& body) {
    json::Json parsed = json::parseOrDiscarded(reply.synMaterialReturn);
    // The return is an object of texts; one that is not ("success": 0) is no answer we can
    // read, and a refusal must never be taken for an acceptance.
    const bool texts =
        parsed.is_object() && std::all_of(parsed.begin(), parsed.end(),
                                          [](const json::Json& v) { return v.is_string(); });
    // The empty object sends unreadable returns down the "no success" path below.
    if (!texts) parsed = json::Json::object();
    const auto success = parsed.find("success");
    if (success == parsed.end()) return body;
    // {"success":"0","message":"x"} returns "x". Without a message the result is an empty text,
    // which is still a failure because the optional holds a value.
    if (success->is_string() && success->get_ref<const std::string&>() == "0") {
        const auto message = parsed.find("message");
        return message != parsed.end() && message->is_string() ? message->get<std::string>()
                                                               : std::string();
    }
    return std::nullopt;
}

std::optional<std::string> judgeImportBill(const Reply& reply, const std::string& body) {
    if (reply.importBillReturn.empty()) {
        if (reply.decoded && reply.hasImportBillResponse) return std::nullopt;
        return body;
    }
    console::stdoutLine("", reply.importBillReturn);
    json::Json parsed = json::parseOrDiscarded(reply.importBillReturn);
    if (!parsed.is_object()) parsed = json::Json::object();
    const auto status = parsed.find("status");
    if (status == parsed.end()) {
        std::cerr << body << std::endl;
        return body;
    }
    // Only the text "0" passes; a numeric 0 goes on to the error path.
    if (status->is_string() && status->get_ref<const std::string&>() == "0") return std::nullopt;
    // Each level is checked for presence and type before it is entered, so an odd shape ends at
    // the whole return text instead of throwing.
    const auto errors = parsed.find("billErrors");
    if (errors != parsed.end() && errors->is_array() && !errors->empty() &&
        errors->front().is_object()) {
        const auto msgs = errors->front().find("errorMsgs");
        if (msgs != errors->front().end() && msgs->is_array() && !msgs->empty() &&
            msgs->front().is_string()) {
            return msgs->front().get<std::string>();
        }
    }
    return reply.importBillReturn;
}

}  // namespace eq::erp::eas
