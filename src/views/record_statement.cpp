/*
 * Turns a comma-separated parameter list into SQL arguments by looking up a value for each name in
 * what the upload offers. The known names depend on the kind of upload, and a name that is not
 * known falls through to the form values.
 */
#include "views/record_statement.h"

#include "views/stored_names.h"

namespace eq::views {

namespace {

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

db::Value valueFor(const std::string& name, const RecordValues& v) {
    const std::string key = lowerAscii(name);
    if (key == "username") return v.tokenUser;
    if (v.kind == StoredKind::Document) {
        if (key == "docname") return v.clientName;
        if (key == "newdocname") return v.storedName;
        if (key == "docpath") return v.subFolder;
        if (key == "dictid") return v.id;
        if (key == "filesize") return static_cast<std::int64_t>(v.size);
    } else {
        if (key == "picname") return v.clientName;
        if (key == "newpicname") return v.storedName;
        if (key == "picpath") return v.subFolder;
    }
    // The form lookup gets the name in its original case; without a callback the argument is empty
    // text.
    return v.formValue ? v.formValue(name) : std::string();
}

}  // namespace

db::Args recordArgs(std::string_view paramList, const RecordValues& values) {
    db::Args args;
    // Only a wholly blank list binds nothing. After this test empty items count: "docname,,id"
    // gives three arguments and "docname," gives two.
    if (trimmed(paramList).empty()) return args;
    std::size_t pos = 0;
    while (true) {
        const auto comma = paramList.find(',', pos);
        const std::string_view item = paramList.substr(
            pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        args.push_back(valueFor(std::string(trimmed(item)), values));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return args;
}

}  // namespace eq::views
