/*
 * Builds the text of a SOAP request to the EAS services by filling one of six fixed XML templates.
 * ReplaceStrWebSevice picks the template by kind, pairs its markers with escaped values and hands
 * both to fillOnce, which copies the template and swaps the values in. Values are escaped before
 * filling, so the template's own markup stays as it is and no value can open or close an element.
 * Sending is left to the caller; no state is kept between calls.
 */
#include "erp/eas/templates.h"

#include <array>
#include <utility>
#include <vector>

#include "config/settings.h"

namespace eq::erp::eas {

namespace {

// Namespace markers: filled in the same single pass as the placeholders.
constexpr std::string_view kLoginNs = "{loginNamespace}";
// The braces belong to the marker and the whole text must match, so the opening brace of
// {"number": in the query templates is copied as it stands.
constexpr std::string_view kScmNs = "{scmNamespace}";
constexpr std::string_view kMasterDataNs = "{masterDataNamespace}";

// A token with its question mark is the placeholder: "userName?" is replaced, while the element
// name userName stays. Rename a token here and in ReplaceStrWebSevice together, or it goes out as
// literal text. dbType is declared xsd:int, so its value has to be the digits of an integer.
constexpr std::string_view kLogin =
    R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:log="{loginNamespace}">
   <soapenv:Header/>
   <soapenv:Body>
      <log:login soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <userName xsi:type="xsd:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">userName?</userName>
         <password xsi:type="xsd:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">password?</password>
         <slnName xsi:type="xsd:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">slnName?</slnName>
         <dcName xsi:type="xsd:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">dcName?</dcName>
         <language xsi:type="xsd:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">language?</language>
         <dbType xsi:type="xsd:int">dbType?</dbType>
      </log:login>
   </soapenv:Body>
</soapenv:Envelope>)";

// The SessionId header is in the login service's namespace, the body call in that of the master
// data service, so both URIs must be set. A line break and blanks follow the id inside its element
// and are sent with it.
constexpr std::string_view kInsertParts =
    R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:web="{masterDataNamespace}">
   <soapenv:Header>
      <ns1:SessionId xmlns:ns1="{loginNamespace}">SessionId?
        </ns1:SessionId>
   </soapenv:Header>
   <soapenv:Body>
      <web:synMaterial soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <request xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">strJson?</request>
      </web:synMaterial>
   </soapenv:Body>
</soapenv:Envelope>)";

// billStatus is a fixed 2 and not a placeholder, so callers cannot vary it through TemplateValues.
constexpr std::string_view kImportBill =
    R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:app="{scmNamespace}">
   <soapenv:Header>
      <ns1:SessionId xmlns:ns1="{loginNamespace}">SessionId?
        </ns1:SessionId>
   </soapenv:Header>
   <soapenv:Body>
      <app:importBill soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <billType xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">billType?</billType>
         <billDataJSON xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">strJson?</billDataJSON>
         <billStatus xsi:type="xsd:int">2</billStatus>
      </app:importBill>
   </soapenv:Body>
</soapenv:Envelope>)";

// The header is empty, with no session id: the message repeats four of the login values and leaves
// out password and dbType.
constexpr std::string_view kLogout =
    R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:log="{loginNamespace}">
   <soapenv:Header/>
   <soapenv:Body>
      <log:logout soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <userName xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">userName?</userName>
         <slnName xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">slnName?</slnName>
         <dcName xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">dcName?</dcName>
         <language xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">language?</language>
      </log:logout>
   </soapenv:Body>
</soapenv:Envelope>)";

// Here strJson? stands inside a JSON text, so the value is the bare number and not a JSON
// document: RK-0001 gives {"number":"RK-0001"}.
constexpr std::string_view kQueryBill =
    R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:app="{scmNamespace}">
   <soapenv:Header>
      <ns1:SessionId xmlns:ns1="{loginNamespace}">SessionId?
        </ns1:SessionId>
   </soapenv:Header>
   <soapenv:Body>
      <app:queryScmBillData soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <billType xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">billType?</billType>
         <request xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">{"number":"strJson?"}</request>
      </app:queryScmBillData>
   </soapenv:Body>
</soapenv:Envelope>)";

// Takes a bare number as kQueryBill does, but in the master data namespace and without a billType.
constexpr std::string_view kQueryParts =
    R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:web="{masterDataNamespace}">
   <soapenv:Header>
      <ns1:SessionId xmlns:ns1="{loginNamespace}">SessionId?
        </ns1:SessionId>
   </soapenv:Header>
   <soapenv:Body>
      <web:queryMaterialData soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <request xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">{"number":"strJson?"}</request>
      </web:queryMaterialData>
   </soapenv:Body>
</soapenv:Envelope>)";

using Fill = std::pair<std::string_view, std::string>;

// One pass over the template: at each position the first marker that starts there is replaced;
// the replacement text is copied out and never looked at again.
std::string fillOnce(std::string_view tpl, const std::vector<Fill>& fills) {
    std::string out;
    // The extra 256 bytes are only a head start for the values; longer ones make the string grow.
    out.reserve(tpl.size() + 256);
    std::size_t i = 0;
    while (i < tpl.size()) {
        bool replaced = false;
        // List order would matter only if one marker were the beginning of another, which no two
        // markers used here are. A marker must not be empty: it would match everywhere and move i
        // by 0, so the loop would never end.
        for (const auto& [marker, value] : fills) {
            // Close to the end of the template compare() sees only the shorter rest, which differs
            // from the full marker, so no separate bounds check is needed.
            if (tpl.compare(i, marker.size(), marker) == 0) {
                out += value;
                // i counts template characters, not output. With "userName?" set to "eq", the text
                // ">userName?<" matches at i = 1, appends "eq" and goes on at i = 10 with "<".
                i += marker.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(tpl[i++]);
    }
    return out;
}

}  // namespace

// The initializer is positional: login, scm, masterData. Reordering the struct's members without
// this line would swap the URIs with no compile error.
Namespaces Namespaces::fromSettings() {
    const auto& s = config::settings().server;
    return Namespaces{s.EasLoginNamespace, s.EasScmNamespace, s.EasMasterDataNamespace};
}

// Each input character is looked at once, so the "&" of an inserted "&lt;" is not escaped again:
// a<b&c gives a&lt;b&amp;c. Pass raw text, since an already escaped "&amp;" would become
// "&amp;amp;".
std::string xmlEscape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attribute) {
                    out += "&quot;";
                    break;
                }
                // In element content a quote needs no escape and is copied like an ordinary
                // character.
                [[fallthrough]];
            default:
                out.push_back(ch);
        }
    }
    return out;
}

std::string ReplaceStrWebSevice(std::string_view typeIn, const TemplateValues& v,
                                const Namespaces& ns) {
    // All three namespaces are listed for every kind; a marker the template lacks simply never
    // matches. They stand inside double-quoted attributes, hence the attribute form of the escape.
    std::vector<Fill> fills = {{kLoginNs, xmlEscape(ns.login, true)},
                               {kScmNs, xmlEscape(ns.scm, true)},
                               {kMasterDataNs, xmlEscape(ns.masterData, true)}};
    // Fill keeps only a view of the marker, so pass a string literal or constant that outlives the
    // list; the escaped value is owned by the list.
    auto add = [&fills](std::string_view marker, const std::string& value) {
        fills.emplace_back(marker, xmlEscape(value));
    };
    std::string_view tpl;
    // The kind strings are a contract with the callers, odd spellings included: a corrected
    // spelling on one side alone falls through to the empty result.
    if (typeIn == "login") {
        tpl = kLogin;
        add("userName?", v.userName);
        add("password?", v.password);
        add("slnName?", v.slnName);
        add("dcName?", v.dcName);
        add("language?", v.language);
        add("dbType?", v.dbType);
    } else if (typeIn == "InsertParts") {
        tpl = kInsertParts;
        add("SessionId?", v.sessionId);
        add("strJson?", v.strJson);
    } else if (typeIn == "InsertPartsuselaidStr") {
        tpl = kImportBill;
        add("SessionId?", v.sessionId);
        add("strJson?", v.strJson);
        add("billType?", v.billType);
    } else if (typeIn == "logout") {
        tpl = kLogout;
        add("userName?", v.userName);
        add("slnName?", v.slnName);
        add("dcName?", v.dcName);
        add("language?", v.language);
    } else if (typeIn == "QureyBill") {
        tpl = kQueryBill;
        add("SessionId?", v.sessionId);
        add("strJson?", v.strJson);
        add("billType?", v.billType);
    } else if (typeIn == "QureyPartsStr") {
        tpl = kQueryParts;
        add("SessionId?", v.sessionId);
        add("strJson?", v.strJson);
    } else {
        return {};
    }
    return fillOnce(tpl, fills);
}

}  // namespace eq::erp::eas
