#pragma once
// The record statement of an upload: the named SQL that the client names in the header
// "optname", bound from the upload by its parameter names.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/result.h"

namespace eq::views {

enum class StoredKind { Document, Picture };

// What an upload offers to its record statement.
struct RecordValues final {
    StoredKind kind = StoredKind::Document;
    std::string tokenUser;   // "jwt_username" of the request ("" without a token)
    std::string clientName;  // the client's file name
    std::string storedName;  // digest + extension
    std::string subFolder;   // documents: the route value :name; pictures: optname
    std::string id;          // documents: the route value :id
    std::uint64_t size = 0;  // content length in bytes
    // A form value by name (query or multipart field, first value; "" when absent).
    std::function<std::string(const std::string&)> formValue;
};

// One argument per item of the comma-separated `paramList`, in order. Each item is trimmed of
// blanks and compared without regard to case: username; for documents docname, newdocname,
// docpath, dictid and filesize (an integer; every other value is text); for pictures picname,
// newpicname and picpath; any other item is the form value of that name as trimmed.
db::Args recordArgs(std::string_view paramList, const RecordValues& values);

}  // namespace eq::views
