#pragma once
// The SOAP 1.1 (rpc/encoded) message templates of Kingdee EAS and how they are filled.
#include <string>
#include <string_view>

namespace eq::erp::eas {

// Namespace URIs of the three EAS services (settings EasLoginNamespace, EasScmNamespace,
// EasMasterDataNamespace).
struct Namespaces final {
    std::string login;
    std::string scm;
    std::string masterData;
    static Namespaces fromSettings();
};

// The values a template may take; each kind uses only those whose placeholders it holds.
struct TemplateValues final {
    std::string userName;
    std::string password;
    std::string slnName;
    std::string dcName;
    std::string language;
    std::string dbType;
    std::string sessionId;
    std::string strJson;
    std::string billType;
};

// The template of kind `typeIn` ("login", "InsertParts", "InsertPartsuselaidStr", "logout",
// "QureyBill", "QureyPartsStr"; exact case) with its placeholders replaced in one pass: a value
// is never searched for further placeholders. Every value is XML-escaped ("&", "<", ">"), so a
// password holding "&" still makes a well-formed message. An unknown kind gives "".
std::string ReplaceStrWebSevice(std::string_view typeIn, const TemplateValues& values,
                                const Namespaces& ns);

// "&", "<", ">" as character references; an attribute value also gets '"' escaped. Element
// content keeps its quotes, so a JSON text without markup characters is sent unchanged.
std::string xmlEscape(std::string_view text, bool attribute = false);

}  // namespace eq::erp::eas
