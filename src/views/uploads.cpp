/*
 * Stores one uploaded document or picture under the MD5 digest of its content, runs the named SQL
 * the request asks for, if there is one, and builds the JSON answer. Both upload functions follow
 * the same order: the folder name, extension and announced size are checked before the content is
 * read, then the target path is resolved, the lock taken, the file written and the statement run.
 * The lock is a local of the upload function, so it covers the statement too. Pictures also get a
 * thumbnail under the same relative name, and they treat a failing statement differently from
 * documents.
 */
#include "views/uploads.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

#include "config/settings.h"
#include "db/catalog.h"
#include "db/handles.h"
#include "db/query_forms.h"
#include "http/safe_path.h"
#include "log/log.h"
#include "views/doc_folders.h"
#include "views/file_store.h"
#include "views/record_statement.h"
#include "views/stored_file_lock.h"
#include "views/stored_names.h"
#include "views/thumbnail.h"

namespace eq::views {

namespace fs = std::filesystem;

namespace {

// Compared with an extension already in lower case, so entries need lower case and the leading
// dot. .ico, .svg and .bmp are accepted although makeThumbnail refuses them; uploadPicture then
// stores a copy instead.
constexpr std::array<std::string_view, 7> kPictureExtensions = {".jpg", ".jpeg", ".png", ".ico",
                                                                ".svg", ".bmp",  ".gif"};

constexpr const char* kSaveFailed = "文件保存失败";

DocsReply badFolder(const std::string& name) {
    return refusal(400, "不合法的目录名: " + name);
}

// The result serves both as the path below the base folder and as the lock key: "a" and "x.pdf"
// give "a/x.pdf", an empty sub-folder just "x.pdf".
std::string relativeIn(const std::string& subFolder, const std::string& name) {
    return subFolder.empty() ? name : subFolder + "/" + name;
}

// The outcome of the record statement.
struct Statement final {
    bool ran = false;                  // a named SQL of that name exists and was run
    std::optional<json::Json> result;  // its result on success
    std::string error;                 // its error otherwise
    bool refusedText = false;          // the engine refused the text (it holds ";")
    bool lookupFailed = false;         // the catalogue could not be read: error says why
};

// Does not throw for a failed lookup or a failed run; callers read the outcome from the flags. An
// empty or unknown name leaves every field at its default, which both callers answer as success
// with a null execresult. `ran` is set before the execution, so `ran` without `result` means that
// the statement failed.
Statement runRecordStatement(const std::string& optname, const RecordValues& values) {
    Statement out;
    if (optname.empty()) return out;
    db::SqlEntry entry;
    try {
        entry = db::catalog().GetSqlByNameDB(optname);
    } catch (const std::exception& e) {
        // Not knowing whether a statement was asked for is no success: the row may be missing.
        out.lookupFailed = true;
        out.error = e.what();
        EQ_ERROR("upload: record statement lookup failed", optname, e.what());
        return out;
    }
    if (!entry.found()) return out;
    out.ran = true;
    // Noted before the run, because the exception thrown below would skip anything placed after
    // it.
    out.refusedText = entry.sql.find(';') != std::string::npos;
    try {
        out.result = db::ExecQuery(db::dbs(), entry.sql, recordArgs(entry.params, values)).toJson();
    } catch (const std::exception& e) {
        out.error = e.what();
        console::stdoutLine("execDataBySql err ", e.what());
        EQ_ERROR("execDataBySql err", optname, e.what());
    }
    return out;
}

json::Json uploadAnswer(const std::string& hash, const std::string& storedName,
                        const std::string& origin, std::uint64_t size, json::Json execresult) {
    json::Json body = json::objectWithRoom(5);
    body["hash"] = hash;
    body["filename"] = storedName;
    body["origin"] = origin;
    body["size"] = size;
    body["execresult"] = std::move(execresult);
    return body;
}

// The content of the upload, read once; nullopt when the uploaded part cannot be read.
std::optional<std::string> contentOf(const http::UploadedFile& file) {
    try {
        return file.readAll();
    } catch (const std::exception& e) {
        EQ_ERROR("upload: the uploaded part cannot be read:", e.what());
        return std::nullopt;
    }
}

// The values are matched to the fields by position, and several neighbours are strings, so a
// swapped pair would still compile. r.file is dereferenced: callers refuse a null file first.
RecordValues recordValues(StoredKind kind, const UploadRequest& r, const std::string& storedName,
                          std::uint64_t size) {
    return {kind, r.tokenUser, r.file->filename, storedName, r.subFolder, r.id, size, r.formValue};
}

}  // namespace

// The limit is held in bytes and shown in units of 1048576, so 10485760 reads as 10.
DocsReply documentTooLarge() {
    const auto& app = config::settings().app;
    return refusal(
        400, "上传文件太大, 最大限制为" + std::to_string(app.FileMaxSize / 1048576) + "(M): ");
}

DocsReply pictureTooLarge() {
    const auto& app = config::settings().app;
    return refusal(400,
                   "上传文件太大, 最大文件大小限制为（byte）: " + std::to_string(app.ImageMaxSize));
}

DocsReply uploadDocument(const UploadRequest& r) {
    const auto& app = config::settings().app;
    if (r.file == nullptr) return refusal(400, "Can not parse form");
    if (!isPlainFolderName(r.subFolder)) return badFolder(r.subFolder);
    const std::string ext = fileExtension(r.file->filename);
    // An empty allow list accepts every extension. The case is kept here, so ".PDF" does not match
    // an entry ".pdf", and a name without a dot is looked up as "".
    if (!app.FileAllowType.empty() && std::find(app.FileAllowType.begin(), app.FileAllowType.end(),
                                                ext) == app.FileAllowType.end()) {
        return refusal(400, "不支持的文件类型： " + ext);
    }
    // The sign is tested first: cast to unsigned, a limit of -1 would become a huge number and let
    // every size through. A file of exactly the limit passes.
    if (app.FileMaxSize < 0 || r.file->size() > static_cast<std::uint64_t>(app.FileMaxSize)) {
        return documentTooLarge();
    }
    const auto content = contentOf(*r.file);
    if (!content) return refusal(400, "Can not parse form");

    // The same content with the same extension and sub-folder gives the same path, so a repeated
    // upload rewrites identical bytes.
    const std::string hash = md5Hex(*content);
    const std::string storedName = hash + ext;
    const std::string relative = relativeIn(r.subFolder, storedName);
    const auto target = http::newPathInside(docFolders().documents, relative);
    if (!target) return badFolder(r.subFolder);
    // Held until the row is in: a removal of an older row of the same content waits for it.
    const StoredFileLock held(StoredKind::Document, relative);
    try {
        writeFileAtomically(*target, *content);
    } catch (const StoreFailure& e) {
        EQ_ERROR("UploadFile Create err", e.what());
        return refusal(500, kSaveFailed);
    }

    const Statement st = runRecordStatement(
        r.optname, recordValues(StoredKind::Document, r, storedName, content->size()));
    // A statement that was never asked for or is unknown is no failure and ends below with a null
    // execresult. On failure the stored file stays in place.
    if (st.lookupFailed || (st.ran && !st.result)) return envelope(500, st.error);
    return {200, uploadAnswer(hash, storedName, r.file->filename, content->size(),
                              st.result.value_or(nullptr))};
}

DocsReply uploadPicture(const UploadRequest& r) {
    const auto& app = config::settings().app;
    if (r.file == nullptr) return refusal(400, "Can not parse form");
    if (!isPlainFolderName(r.subFolder)) return badFolder(r.subFolder);
    // Unlike a document's, this extension is lowered before it enters the stored name: "Photo.JPG"
    // is stored as the digest plus ".jpg".
    const std::string ext = lowerAscii(fileExtension(r.file->filename));
    if (std::find(kPictureExtensions.begin(), kPictureExtensions.end(), ext) ==
        kPictureExtensions.end()) {
        return refusal(400, "不支持的上传文件类型: " + ext);
    }
    if (app.ImageMaxSize < 0 || r.file->size() > static_cast<std::uint64_t>(app.ImageMaxSize)) {
        return pictureTooLarge();
    }
    const auto content = contentOf(*r.file);
    if (!content) return refusal(400, "Can not parse form");

    const std::string hash = md5Hex(*content);
    const std::string storedName = hash + ext;
    const DocFolders folders = docFolders();
    const std::string relative = relativeIn(r.subFolder, storedName);
    const auto picture = http::newPathInside(folders.pictures, relative);
    const auto thumbnail = http::newPathInside(folders.thumbnails, relative);
    if (!picture || !thumbnail) return badFolder(r.subFolder);
    // Held until the row is in: a removal of an older row of the same content waits for it.
    const StoredFileLock held(StoredKind::Picture, relative);
    try {
        makeFolders(thumbnail->parent_path());  // first: a picture is never stored without it
        writeFileAtomically(*picture, *content);
    } catch (const StoreFailure& e) {
        EQ_ERROR("UploaderImage Create err", e.what());
        return refusal(500, kSaveFailed);
    }
    try {
        // Throws as a matter of course for accepted formats without a computed thumbnail, so the
        // handler below is also their normal path.
        makeThumbnail(*picture, *thumbnail, {app.ThumbnailMaxWidth, app.ThumbnailMaxHeight});
    } catch (const std::exception& e) {
        // Every stored picture has a file in the thumbnail folder: scaled, or this copy.
        EQ_ERROR("thumbnailify_err", e.what());
        // A copy that fails is only logged; the upload still goes on to the record statement.
        try {
            writeFileAtomically(*thumbnail, *content);
        } catch (const StoreFailure& copyError) {
            console::stdoutLine("CreateThumbnail err ", copyError.what());
            EQ_ERROR("CreateThumbnail err", copyError.what());
        }
    }

    const Statement st = runRecordStatement(
        r.optname, recordValues(StoredKind::Picture, r, storedName, content->size()));
    if (st.lookupFailed) return envelope(500, st.error);
    // A failed statement does not fail a picture upload: the answer stays 200. execresult is the
    // statement's result if it succeeded, 0 if it failed and its text holds ";", and null for any
    // other failure or when no statement ran.
    json::Json execresult = nullptr;
    if (st.result) {
        execresult = *st.result;
    } else if (st.ran && st.refusedText) {
        execresult = 0;  // what the engine's refusal of a text with ";" has always answered
    }
    return {200, uploadAnswer(hash, storedName, r.file->filename, content->size(),
                              std::move(execresult))};
}

}  // namespace eq::views
