/*
 * Connects the document and picture routes to the functions that store, serve and remove files. A
 * handler sets the nosniff header first, logs the call, takes its values from route, headers, form
 * or body, and passes them on. Uploads and removals come back as a DocsReply that answer() sends
 * as JSON, while the serving functions write to the context themselves.
 */
#include "views/docs_handlers.h"

#include "http/envelope.h"
#include "http/middleware.h"
#include "log/log.h"
#include "memory/decode_slots.h"
#include "views/file_serving.h"
#include "views/multi_upload.h"
#include "views/removal.h"
#include "views/uploads.h"

namespace eq::views {

namespace {

// No answer of these handlers is ever sniffed into something the browser would run.
void noSniff(http::Context& c) {
    c.setHeader("X-Content-Type-Options", "nosniff");
}

void answer(http::Context& c, const DocsReply& reply) {
    c.json(reply.status, reply.body);
}

UploadRequest uploadRequest(const http::Context& c, const http::UploadedFile* file) {
    UploadRequest r;
    // The file is borrowed, not copied: the caller's `file` has to live until the upload function
    // returns.
    r.file = file;
    r.optname = c.header("optname");
    r.tokenUser = c.jwtUsername();
    // A form field wins over a query value of the same name, even when the field is empty. The
    // lambda refers to `c`, so it must not be kept beyond the request.
    r.formValue = [&c](const std::string& name) {
        return c.hasFormValue(name) ? c.formValue(name) : c.query(name);
    };
    return r;
}

std::string memberString(const json::Json& body, const char* key) {
    // A body that is no object, a missing key and a value that is no string all give "", so
    // callers need no checks of their own and get no JSON type error.
    if (!body.is_object()) return {};
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void UploadFile(http::Context& c) {
    noSniff(c);
    const std::string id = c.param("id");
    const std::string name = c.param("name");
    EQ_INFO("UploadFile ", http::keyMapText(c), id, name);
    const auto file = c.formFile("file");
    // Points into the local optional, or is null when the form has no "file" part; uploadDocument
    // is called in either case.
    UploadRequest r = uploadRequest(c, file ? &*file : nullptr);
    r.subFolder = name;
    r.id = id;
    answer(c, uploadDocument(r));
}

void UploaderImage(http::Context& c) {
    noSniff(c);
    EQ_INFO("UploaderImage ", http::keyMapText(c));
    const auto file = c.formFile("file");
    UploadRequest r = uploadRequest(c, file ? &*file : nullptr);
    // The sub-folder is the optname header here, where the document upload takes it from the
    // route.
    r.subFolder = r.optname;
    answer(c, uploadPicture(r));
}

void UploadFiles(http::Context& c) {
    noSniff(c);
    EQ_INFO("UploadFiles ", http::keyMapText(c));
    // Checked before the form is read, so another content type gets the error envelope and nothing
    // is stored.
    if (c.contentType() != "multipart/form-data") {
        answer(c, envelope(http::code::ERROR_IMPORT_FAIL,
                           "request Content-Type isn't multipart/form-data"));
        return;
    }
    const auto reply = storeReceivedFiles(c.formFiles("upload"));
    if (reply) {
        answer(c, *reply);
    } else {
        // Without a reply to send, the handler sets only status 200 and writes no JSON body.
        c.status(200);
    }
}

void UploadFileTooLarge(http::Context& c) {
    noSniff(c);
    // Logs under the same label and with the same values as an accepted upload, so both are found
    // by one search.
    EQ_INFO("UploadFile ", http::keyMapText(c), c.param("id"), c.param("name"));
    answer(c, documentTooLarge());
}

void UploaderImageTooLarge(http::Context& c) {
    noSniff(c);
    EQ_INFO("UploaderImage ", http::keyMapText(c));
    answer(c, pictureTooLarge());
}

void UploaderImageBusy(http::Context& c) {
    noSniff(c);
    EQ_INFO("UploaderImage ", http::keyMapText(c));
    answer(c, refusal(503, memory::kDecodeQueueFull));
}

void UploadFilesTooLarge(http::Context& c) {
    noSniff(c);
    EQ_INFO("UploadFiles ", http::keyMapText(c));
    answer(c, envelope(http::code::ERROR_IMPORT_FAIL, "http: request body too large"));
}

void GetFileRaw(http::Context& c) {
    noSniff(c);
    const std::string filename = c.param("filename");
    EQ_INFO("GetFileRaw ", http::keyMapText(c), filename);
    serveRawDocument(c, filename);
}

void DownloadFile(http::Context& c) {
    noSniff(c);
    // The route parameter is called filename but carries the row id.
    const std::string id = c.param("filename");
    EQ_INFO("DownloadFile ", http::keyMapText(c), id);
    serveDocumentById(c, id);
}

void GetOriginImage(http::Context& c) {
    noSniff(c);
    const std::string id = c.param("filename");
    EQ_INFO("GetOriginImage ", http::keyMapText(c), id);
    servePictureById(c, id);
}

void GetThumbnailImage(http::Context& c) {
    noSniff(c);
    const std::string id = c.param("filename");
    EQ_INFO("GetThumbnailImage ", http::keyMapText(c), id);
    serveThumbnailById(c, id);
}

void RemovePicByName(http::Context& c) {
    noSniff(c);
    EQ_INFO("RemovePicByName ", http::keyMapText(c));
    // A body that cannot be read as JSON becomes an empty object, so removePicture is still
    // called, with empty names and an empty params list.
    const json::Json body = c.jsonBody().value_or(json::Json::object());
    // is_object() has to come first, because the body may also be an array or a plain value, which
    // has no members to look up.
    const json::Json params =
        body.is_object() && body.contains("params") ? body["params"] : json::Json::array();
    answer(c, removePicture(memberString(body, "name"), memberString(body, "picname"), params));
}

void RemoveFileByName(http::Context& c) {
    noSniff(c);
    const std::string id = c.param("id");
    EQ_INFO("DownloadFile ", http::keyMapText(c), id);
    answer(c, removeDocument(id));
}

}  // namespace eq::views
