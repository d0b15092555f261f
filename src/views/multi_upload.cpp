/*
 * Saves the files of one upload request one after another into the received folder and answers
 * with a reply envelope. Each name is cut to its last element and checked before anything is
 * written for it, and the first failure ends the loop.
 */
#include "views/multi_upload.h"

#include <exception>
#include <string_view>

#include "config/settings.h"
#include "http/envelope.h"
#include "http/safe_path.h"
#include "log/log.h"
#include "views/doc_folders.h"
#include "views/file_store.h"
#include "views/stored_names.h"

namespace eq::views {

namespace {

// The text after the last "/" or "\".
std::string lastElement(std::string_view name) {
    // Both separators count on any platform: "C:\tmp\a.txt" gives "a.txt", and a name ending in a
    // separator gives an empty string.
    const auto cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

DocsReply failed(const std::string& reason) {
    return envelope(http::code::ERROR_IMPORT_FAIL, reason);
}

}  // namespace

std::optional<DocsReply> storeReceivedFiles(const std::vector<http::UploadedFile>& files) {
    if (files.empty()) return std::nullopt;
    const std::int64_t maxSize = config::settings().app.FileMaxSize;
    const std::string folder = docFolders().received;
    for (const auto& file : files) {
        const std::string name = lastElement(file.filename);
        if (!isPlainFileName(name)) return failed("invalid file name: " + file.filename);
        // A limit of zero or less means no limit; the first test also ensures that the cast only
        // sees a positive value.
        if (maxSize > 0 && file.size() > static_cast<std::uint64_t>(maxSize)) {
            return failed(name + ": file larger than " + std::to_string(maxSize) + " bytes");
        }
        try {
            makeFolders(folder);
            const auto target = http::newPathInside(folder, name);
            if (!target) return failed("invalid file name: " + file.filename);
            writeFileAtomically(*target, file.readAll());
        } catch (const std::exception& e) {
            // The exception text goes to the log, while the client gets a fixed message.
            EQ_ERROR("UploadFiles: cannot store", name, e.what());
            return failed(name + ": 文件保存失败");
        }
        console::stdoutLine("", name);
    }
    return envelope(http::code::SUCCESS, "upload successful \n");
}

}  // namespace eq::views
