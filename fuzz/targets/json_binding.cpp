// JSON request bodies of the named-SQL endpoints through their binding, in the order the
// handlers read them: the body as an object, the members they read, the arguments bound to a
// named SQL's parameter list, the masked text for the log, the batch elements, the readings
// of the third-party form and the identifiers of the relation form. A statement would run next.
//
// Input: parameter list 0xFF body.
#include <cstdint>
#include <string>

#include "data/binding.h"
#include "data/dispatch.h"
#include "fuzz_input.h"
#include "json/json.h"

using eq::json::Json;
namespace data = eq::data;

namespace {

void bindElement(const Json& el, std::string_view paramList) {
    (void)data::memberText(el, "name");
    (void)data::memberInt(el, "offset");
    (void)data::memberInt(el, "pagecount");
    (void)data::memberText(el, "returntype");
    (void)data::memberText(el, "getTotal");
    (void)data::textArgs(data::bindArgs(el, paramList, "fuzz-user"));
    if (!el.is_object()) return;
    if (auto pm = el.find("parammaps"); pm != el.end()) {
        (void)data::maskedText(*pm);
        (void)data::memberInt(*pm, "statue");
        (void)data::memberText(*pm, "id");
    } else if (auto p = el.find("params"); p != el.end()) {
        (void)data::maskedText(*p);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    eq::fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = eq::fuzz::fields(eq::fuzz::text(data, size), 2);
    const std::string_view paramList = f[0];
    const std::string_view text = f[1];

    // Single requests, batches and the tree form.
    const Json body = data::parseObject(text);
    bindElement(body, paramList);
    if (auto a = body.find("array"); a != body.end() && a->is_array()) {
        for (const Json& el : *a) bindElement(el, paramList);
    }
    (void)data::maskedText(body.contains("common") ? body["common"] : Json());
    (void)data::maskedText(body.contains("data") ? body["data"] : Json());
    for (const std::string& item : data::splitParams(paramList)) {
        (void)data::isTokenUserParam(item);
        if (auto pm = body.find("parammaps"); pm != body.end()) (void)data::memberText(*pm, item);
    }

    // The third-party form: strict parsing, readings bound by parameter name.
    Json strict;
    try {
        strict = eq::json::parse(text);
    } catch (const std::exception&) {
    }
    if (strict.is_object()) {
        const auto items = data::splitParams(paramList, false);
        if (auto l = strict.find("list"); l != strict.end() && l->is_array()) {
            for (const Json& r : *l) {
                if (!r.is_object()) continue;
                for (const std::string& item : items) {
                    if (auto it = r.find(item); it != r.end()) {
                        (void)data::jsonArgNumbersAsDouble(*it);
                    }
                }
                if (auto m = r.find("meterNumber"); m != r.end()) (void)data::jsonArg(*m);
            }
        }
    }

    // The relation form: identifiers checked, values as texts.
    for (const char* key : {"name", "dataname", "valuename"}) {
        (void)data::isPlainIdentifier(data::memberText(body, key));
    }
    if (auto v = body.find("values"); v != body.end() && v->is_array()) {
        for (const Json& e : *v) (void)data::valueAsText(e);
    }
    return 0;
}
