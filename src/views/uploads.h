#pragma once
// Single uploads of equipment documents and pictures: the refusals, the stored file named by
// its content digest, the picture's thumbnail, the record statement and the upload answer.
#include <functional>
#include <string>

#include "http/context.h"
#include "views/reply.h"

namespace eq::views {

struct UploadRequest final {
    const http::UploadedFile* file = nullptr;  // the field "file"; nullptr when absent
    std::string subFolder;  // documents: the route value :name; pictures: the header "optname"
    std::string optname;    // the header "optname": the name of the record statement
    std::string id;         // documents: the route value :id
    std::string tokenUser;  // "jwt_username" ("" on routes without a token)
    // A form value by name (multipart field or query, first value; "" when absent).
    std::function<std::string(const std::string&)> formValue;
};

// The refusals of a document over FileMaxSize and of a picture over ImageMaxSize.
DocsReply documentTooLarge();
DocsReply pictureTooLarge();

// A document below the document folder (sub-folder :name), checked against FileAllowType and
// FileMaxSize. A failing record statement, or a catalogue that cannot be read, answers the
// envelope "fail" with its error.
DocsReply uploadDocument(const UploadRequest& request);

// A picture below the picture folder (sub-folder optname), checked against the accepted
// picture extensions and ImageMaxSize, with its thumbnail (a byte copy when none can be
// computed). A failing record statement leaves `execresult` null; a catalogue that cannot be
// read answers the envelope "fail" with its error.
DocsReply uploadPicture(const UploadRequest& request);

}  // namespace eq::views
