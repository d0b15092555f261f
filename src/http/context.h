#pragma once
// The per-request context handed to every middleware step and handler: the request (raw body,
// JSON body, form fields, uploaded files, path parameters, headers), the per-request key map,
// and the means to answer (status + JSON, text, bytes, a file download).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "json/json.h"

namespace eq::http {

// One uploaded part of a multipart body: held in memory (`content`) or in a temporary file
// (`tempPath`, removed when the request ends). Handlers read it only through size(), readAll()
// and copyTo(), which work for both.
struct UploadedFile final {
    std::string field;        // form field name
    std::string filename;     // name as sent by the client
    std::string contentType;  // as sent by the client
    std::string content;      // the bytes, when held in memory
    std::string tempPath;     // the temporary file holding them, when not in memory

    std::uint64_t size() const;
    // The whole content; throws std::runtime_error when the temporary file cannot be read.
    std::string readAll() const;
};

class Context final {
public:
    Context(const Request& request, Response& response);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // --- request ---
    const Request& request() const { return req_; }
    const std::string& method() const { return req_.method; }
    const std::string& path() const { return req_.path; }  // decoded, without query
    const std::string& body() const { return req_.body; }  // raw body
    std::string clientAddress() const { return req_.remoteAddr; }

    // Header value by name, compared without regard to case; "" when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // Content type of the request without parameters, lower case ("application/json").
    std::string contentType() const;

    // Path parameter (":id" is read as param("id"); a catch-all "*any" as param("any") and
    // holds the rest of the path with its leading "/"); "" when the route has no such name.
    std::string param(std::string_view name) const;
    // Query value of the URL; "" when absent.
    std::string query(std::string_view name) const;
    bool hasQuery(std::string_view name) const;
    // Every query pair of the URL in order.
    std::vector<std::pair<std::string, std::string>> queryValues() const;

    // Form field of a url-encoded or multipart body (first value); "" when absent.
    std::string formValue(std::string_view name) const;
    bool hasFormValue(std::string_view name) const;
    // All plain form fields (first value of each name).
    std::map<std::string, std::string> formValues() const;
    // Uploaded file of a multipart body; nullopt when absent.
    std::optional<UploadedFile> formFile(std::string_view field) const;
    // All uploaded files of a field, in the order sent.
    std::vector<UploadedFile> formFiles(std::string_view field) const;
    // Every uploaded file of the body.
    std::vector<UploadedFile> allFiles() const;

    // The body parsed as JSON through the bounded reader (json::parse). nullopt (and *error
    // set) when it is not valid JSON or nested too deep. An empty body is not valid JSON.
    std::optional<json::Json> jsonBody(std::string* error = nullptr) const;

    // --- per-request key map ---
    void set(const std::string& key, std::string value);
    std::optional<std::string> get(const std::string& key) const;
    const std::map<std::string, std::string>& keys() const { return keys_; }
    // The user name the token guard stored under "jwt_username" ("" without one).
    std::string jwtUsername() const;

    // --- answer ---
    // Answers `status` with `value` as JSON (content type "application/json; charset=utf-8").
    void json(int status, const json::Json& value);
    // The same with the JSON text already written.
    void jsonText(int status, std::string text);
    // Answers with a body of the given content type.
    void data(int status, std::string contentType, std::string body);
    void text(int status, std::string body);  // text/plain; charset=utf-8
    // Answers only a status, no body.
    void status(int status);
    // Streams a file from disk with a content type from its extension (or the one given),
    // without reading it whole: "Last-Modified" is sent, "If-Modified-Since" not older than the
    // file answers 304, one byte range ("Range: bytes=a-b") answers 206 with "Content-Range",
    // a range outside the file 416; with an "If-Range" that does not name the file's
    // Last-Modified exactly the range is ignored (200, whole file). A missing or unreadable file
    // answers 404 "404 page not found". Returns false then.
    bool file(const std::string& filePath, std::string contentType = {});
    // Like file(), plus "Content-Disposition: attachment; filename=..." with downloadName.
    bool attachment(const std::string& filePath, const std::string& downloadName,
                    std::string contentType = {});
    // Sets (replaces) an answer header.
    void setHeader(const std::string& name, const std::string& value);
    // Answer status as set so far (0 when nothing answered yet).
    int answerStatus() const;

    // True once any answer method ran (the answer may still be replaced, but handlers answer
    // exactly once and stop).
    bool answered() const { return answered_; }

    Response& response() { return res_; }

    // Access-log lines held back so that an enclosing log step writes them together with its
    // own line (one write per request instead of one per line).
    void holdLogLines() { holdLog_ = true; }
    bool holdsLogLines() const { return holdLog_; }
    std::string& heldLogLines() { return heldLog_; }

    // Internal: the chain of a request whose body is not read yet reached the handler's place
    // (Router::dispatchHead); the access logs write nothing, since the request runs again.
    void deferToBody() { deferred_ = true; }
    bool deferredToBody() const { return deferred_; }

    // Internal: path parameters filled by the router.
    void setParams(std::vector<std::pair<std::string, std::string>> params) {
        params_ = std::move(params);
    }

private:
    void parseForm() const;

    const Request& req_;
    Response& res_;
    std::vector<std::pair<std::string, std::string>> params_;
    std::map<std::string, std::string> keys_;
    bool answered_ = false;
    bool holdLog_ = false;
    bool deferred_ = false;
    std::string heldLog_;
    mutable bool formParsed_ = false;
    mutable std::multimap<std::string, std::string> form_;
};

}  // namespace eq::http
