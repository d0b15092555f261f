#include "views/removal.h"

#include <exception>
#include <filesystem>
#include <optional>

#include "db/catalog.h"
#include "db/handles.h"
#include "db/query_forms.h"
#include "db/rows.h"
#include "db/transaction.h"
#include "http/envelope.h"
#include "http/safe_path.h"
#include "log/log.h"
#include "views/doc_folders.h"
#include "views/stored_file_lock.h"

namespace eq::views {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRemoveFailed = "文件删除失败";

// The error names a path from the request.
void stdoutLine(const std::string& text) {
    console::stdoutLine("", text);
}

std::string argText(const json::Json& v) {
    return v.is_string() ? v.get<std::string>() : json::dump(v);
}

// "a/b/c.jpg" -> {"a/b", "c.jpg"}.
std::pair<std::string, std::string> splitLast(const std::string& cleaned) {
    const auto slash = cleaned.rfind('/');
    if (slash == std::string::npos) return {std::string(), cleaned};
    return {cleaned.substr(0, slash), cleaned.substr(slash + 1)};
}

enum class Removed { Yes, Missing, Failed };

// Removes the file `relative` (already cleaned) inside `folder`: only a regular file whose
// resolved path stays inside the folder (the link itself when it is one).
Removed removeInside(const std::string& folder, const std::string& relative, std::string& error) {
    const fs::path path = fs::path(folder) / relative;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return Removed::Missing;
    if (!http::existingFileInside(folder, relative)) {
        error = "not a file inside its folder";
        return Removed::Failed;
    }
    if (!fs::remove(path, ec) || ec) {
        error = ec ? ec.message() : "not removed";
        return Removed::Failed;
    }
    return Removed::Yes;
}

void reportRemoval(Removed r, const std::string& error) {
    if (r == Removed::Yes) {
        stdoutLine("file remove OK!");
    } else {
        stdoutLine("file remove Error! " +
                   (r == Removed::Missing ? std::string("no such file") : error));
    }
}

}  // namespace

DocsReply removePicture(const std::string& name, const std::string& picname,
                        const json::Json& params) {
    db::SqlEntry entry;
    try {
        entry = db::catalog().GetSqlByNameDB(name);
    } catch (const std::exception& e) {
        // Only a name that is surely not there answers as "nothing to do".
        return envelope(http::code::ERROR, e.what());
    }
    if (!entry.found()) return envelope(http::code::SUCCESS, nullptr);

    db::Args args;
    if (params.is_array()) {
        for (const auto& p : params) args.emplace_back(argText(p));
    }
    json::Json result;
    try {
        result = db::ExecQuery(db::dbs(), entry.sql, args).toJson();
    } catch (const std::exception& e) {
        // Nothing is removed: the row the statement was to delete may still be there.
        return envelope(http::code::ERROR, e.what());
    }

    if (picname.empty()) return envelope(http::code::SUCCESS, std::move(result));
    const auto relative = http::cleanRelative(picname);
    if (!relative) {
        EQ_INFO("RemovePicByName: picture name outside its folder, nothing removed:", picname);
        return envelope(http::code::SUCCESS, std::move(result));
    }
    const auto [picpath, newpicname] = splitLast(*relative);
    // Counted and removed while no upload of the same file is between writing it and adding
    // its row.
    const StoredFileLock held(StoredKind::Picture, *relative);
    std::int64_t others = 0;
    try {
        others = db::BasicCount(db::dbs(),
                                "SELECT COUNT(*) FROM eq_pic WHERE COALESCE(picpath, '') = ? "
                                "AND newpicname = ?",
                                {picpath, newpicname});
    } catch (const std::exception& e) {
        // Without knowing, the shared file stays: a stray file costs less than a lost one.
        EQ_ERROR("RemovePicByName: reference count failed, nothing removed:", e.what());
        return envelope(http::code::SUCCESS, std::move(result));
    }
    if (others > 0) {
        EQ_INFO("RemovePicByName: picture still used by", others, "rows:", *relative);
        return envelope(http::code::SUCCESS, std::move(result));
    }
    const DocFolders folders = docFolders();
    for (const std::string* folder : {&folders.pictures, &folders.thumbnails}) {
        std::string error;
        reportRemoval(removeInside(*folder, *relative, error), error);
    }
    return envelope(http::code::SUCCESS, std::move(result));
}

DocsReply removeDocument(const std::string& id) {
    std::vector<db::TextRow> rows;
    try {
        rows = db::MapStrList(db::dbs(), "SELECT * FROM eq_doc where id = ? ", {id});
    } catch (const std::exception& e) {
        return envelope(http::code::ERROR, e.what());
    }
    if (rows.empty()) return envelope(http::code::ERROR, "");
    // The transaction starts after the lock: its reads then see the row of any upload of the
    // same file that was under way.
    const StoredFileLock held(StoredKind::Document, db::textOf(rows.front(), "docpath") + "/" +
                                                        db::textOf(rows.front(), "newdocname"));

    std::optional<db::Transaction> tx;
    try {
        tx.emplace(db::dbs().begin());
    } catch (const std::exception& e) {
        return envelope(http::code::ERROR, e.what());
    }
    try {
        rows = db::MapStrList(*tx, "SELECT * FROM eq_doc where id = ? ", {id});
    } catch (const std::exception& e) {
        return envelope(http::code::ERROR, e.what());
    }
    if (rows.empty()) return envelope(http::code::ERROR, "");
    const std::string docpath = db::textOf(rows.front(), "docpath");
    const std::string newdocname = db::textOf(rows.front(), "newdocname");

    try {
        tx->exec("delete FROM eq_doc where id = ? ", {id});
    } catch (const std::exception& e) {
        return envelope(http::code::ERROR, e.what());  // the row and its file stay
    }

    std::int64_t others = 0;
    try {
        others = db::BasicCount(*tx,
                                "SELECT COUNT(*) FROM eq_doc WHERE COALESCE(docpath, '') = ? "
                                "AND newdocname = ?",
                                {docpath, newdocname});
    } catch (const std::exception& e) {
        return envelope(http::code::ERROR, e.what());
    }
    if (others == 0) {
        const auto relative = http::cleanRelative(docpath + "/" + newdocname);
        std::string error = "not a file inside the document folder";
        const Removed r = relative && !newdocname.empty()
                              ? removeInside(docFolders().documents, *relative, error)
                              : Removed::Failed;
        if (r == Removed::Failed) {
            stdoutLine("file remove Error! " + error);
            EQ_ERROR("RemoveFileByName: file not removed, row kept:", docpath, newdocname, error);
            return envelope(http::code::ERROR, kRemoveFailed);  // rolled back as tx ends
        }
        stdoutLine("file remove OK!");
    }
    try {
        tx->commit();
    } catch (const std::exception& e) {
        return envelope(http::code::ERROR, e.what());
    }
    return envelope(http::code::SUCCESS, "OK");
}

}  // namespace eq::views
