/*
 * Answers requests for stored files. By id, the sub-folder and stored name are read from the
 * database and joined to a relative path; by name, the route value is that path. Both ways end in
 * serveStoredFile, which resolves the path inside one folder and sends the file or a 404.
 */
#include "views/file_serving.h"

#include <exception>

#include "db/handles.h"
#include "db/rows.h"
#include "http/safe_path.h"
#include "http/stored_files.h"
#include "log/log.h"
#include "views/doc_folders.h"
#include "views/stored_names.h"

namespace eq::views {

namespace {

void notFound(http::Context& c) {
    c.text(404, "404 page not found");
}

struct StoredRow final {
    std::string folder;  // sub-folder column
    std::string name;    // stored-name column
};

// A NULL column reads as "", so later checks need only test for empty text.
std::string textOf(const db::Value& v) {
    return v.isNull() ? std::string() : v.toText();
}

// The two columns of the row `id`; both empty when there is no row or the query fails (which
// is printed with `consoleText`).
StoredRow readRow(const char* sql, const std::string& id, const char* consoleText) {
    // A failed query looks like a missing row to the caller; only the console line tells them
    // apart.
    try {
        const auto row = db::BasicList(db::dbs(), sql, {id});
        if (!row || row->size() < 2) return {};
        return {textOf((*row)[0]), textOf((*row)[1])};
    } catch (const std::exception& e) {
        console::line(std::string(consoleText) + e.what());
        return {};
    }
}

// Full picture and thumbnail share this row, since both files have the same relative path below
// different folders.
StoredRow pictureRow(const std::string& id) {
    return readRow("SELECT picpath, newpicname FROM eq_pic WHERE id = ?", id,
                   "GetOriginImage queryx eq_pic: ");
}

std::string joined(const StoredRow& row) {
    return row.folder + "/" + row.name;
}

}  // namespace

bool serveStoredFile(http::Context& c, const std::string& folder, const std::string& relative) {
    const auto file = http::existingFileInside(folder, relative);
    if (!file) {
        notFound(c);
        return false;
    }
    return http::serveStored(c, file->string());
}

void serveRawDocument(http::Context& c, const std::string& filename) {
    // The value comes straight from the route, so it must be a plain file name before it is joined
    // to a folder.
    if (!isPlainFileName(filename)) {
        notFound(c);
        return;
    }
    serveStoredFile(c, docFolders().documents, filename);
}

void serveDocumentById(http::Context& c, const std::string& id) {
    const StoredRow row =
        readRow("SELECT docpath, newdocname FROM eq_doc WHERE id = ?", id, "DownloadFile queryx:");
    serveStoredFile(c, docFolders().documents, joined(row));
}

void servePictureById(http::Context& c, const std::string& id) {
    const StoredRow row = pictureRow(id);
    // Refuses only when both columns are empty; a row with just one of them goes on to the file
    // lookup.
    if (row.folder.empty() && row.name.empty()) {
        notFound(c);
        return;
    }
    serveStoredFile(c, docFolders().pictures, joined(row));
}

void serveThumbnailById(http::Context& c, const std::string& id) {
    const StoredRow row = pictureRow(id);
    if (row.name.empty()) {
        notFound(c);
        return;
    }
    const DocFolders folders = docFolders();
    // A picture without its thumbnail (stored before thumbnails were made, or its thumbnail
    // deleted) shows at full size rather than not at all.
    const std::string relative = joined(row);
    // Only the folder is chosen here: for the row ("a", "b.jpg") the path is a/b.jpg in either
    // one.
    const bool thumbnail = http::existingFileInside(folders.thumbnails, relative).has_value();
    serveStoredFile(c, thumbnail ? folders.thumbnails : folders.pictures, relative);
}

}  // namespace eq::views
