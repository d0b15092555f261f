/*
 * Turns an in-memory workbook into a file by way of a temporary one that a SavedFile owns.
 * writeXlsx() reserves the temporary name, gives it to the SavedFile at once, fills the file
 * through the library and returns the owner; publish() then moves it into place. Until that
 * happens, destroying the owner or assigning over it deletes the temporary file, so an exception
 * on the way leaves the target as it was.
 */
#include "reports/xlsx_save.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "db/cell_text.h"

namespace eq::reports {
namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool centred(const Sheet& sheet, int row, int column) {
    for (const auto& r : sheet.centred()) {
        if (r.contains(row, column)) return true;
    }
    return false;
}

void check(lxw_error err, const char* what) {
    if (err != LXW_NO_ERROR) throw SaveError(std::string(what) + ": " + lxw_strerror(err));
}

void writeSheet(lxw_workbook* wb, lxw_worksheet* ws, const Sheet& sheet, lxw_format* centre) {
    for (const auto& [cols, width] : sheet.widths()) {
        // The sheet model counts rows and columns from 1 and the library from 0, hence the
        // subtraction here and below.
        check(worksheet_set_column(ws, static_cast<lxw_col_t>(cols.first - 1),
                                   static_cast<lxw_col_t>(cols.second - 1), width, nullptr),
              "column width");
    }
    // Merges first (they write blank cells), then the blank centred cells, then the values:
    // the last write of a cell is the one kept.
    for (const auto& m : sheet.merges()) {
        check(worksheet_merge_range(ws, static_cast<lxw_row_t>(m.firstRow - 1),
                                    static_cast<lxw_col_t>(m.firstColumn - 1),
                                    static_cast<lxw_row_t>(m.lastRow - 1),
                                    static_cast<lxw_col_t>(m.lastColumn - 1), "", nullptr),
              "merge");
    }
    for (const auto& r : sheet.centred()) {
        for (int row = r.firstRow; row <= r.lastRow; ++row) {
            for (int col = r.firstColumn; col <= r.lastColumn; ++col) {
                // Cells holding a value get the centre format in the next pass; an empty one needs
                // a blank record to carry it.
                if (sheet.at(row, col) != nullptr) continue;
                worksheet_write_blank(ws, static_cast<lxw_row_t>(row - 1),
                                      static_cast<lxw_col_t>(col - 1), centre);
            }
        }
    }
    for (const auto& [at, value] : sheet.cells()) {
        const auto row = static_cast<lxw_row_t>(at.first - 1);
        const auto col = static_cast<lxw_col_t>(at.second - 1);
        lxw_format* fmt = centred(sheet, at.first, at.second) ? centre : nullptr;
        if (const auto* text = std::get_if<std::string>(&value)) {
            check(worksheet_write_string(ws, row, col, db::cellSafe(*text).c_str(), fmt), "cell");
        } else {
            // The library takes numbers as double, so whole numbers beyond 2^53 in magnitude may
            // be rounded.
            check(worksheet_write_number(ws, row, col,
                                         static_cast<double>(std::get<std::int64_t>(value)), fmt),
                  "cell");
        }
    }
    (void)wb;
}

}  // namespace

SavedFile::SavedFile(SavedFile&& o) noexcept
    : temp_(std::move(o.temp_)), target_(std::move(o.target_)), published_(o.published_) {
    // A moved-from string may keep its text; clearing it stops the old object's destructor from
    // deleting the file this object now owns.
    o.temp_.clear();
}

SavedFile& SavedFile::operator=(SavedFile&& o) noexcept {
    if (this != &o) {
        // The file owned so far is removed first, because its name is about to be overwritten.
        if (!published_ && !temp_.empty()) ::unlink(temp_.c_str());
        temp_ = std::move(o.temp_);
        target_ = std::move(o.target_);
        published_ = o.published_;
        o.temp_.clear();
    }
    return *this;
}

SavedFile::~SavedFile() {
    if (!published_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void SavedFile::publish() {
    if (published_) return;
    // writeXlsx() puts both names in one folder, so the rename replaces the target in a single
    // step. On failure published_ stays false and the destructor still removes the temporary file.
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        throw SaveError("rename " + target_ + ": " + std::strerror(errno));
    }
    published_ = true;
}

SavedFile writeXlsx(const Workbook& workbook, const std::string& target) {
    std::string tmpl = folderOf(target) + "/.eq-save-XXXXXX.xlsx";
    // The 5 is the length of .xlsx, which follows the six X characters that mkstemps replaces. The
    // call creates the file, so concurrent saves get different names, and gives access to the
    // owner only until the chmod below.
    const int fd = mkstemps(tmpl.data(), 5);
    if (fd < 0) throw SaveError("open " + target + ": " + std::strerror(errno));
    ::close(fd);
    // Takes ownership before anything below can throw, so a failed save also deletes its file.
    SavedFile saved(tmpl, target);

    lxw_workbook_options options{};
    std::string tmpdir = std::filesystem::temp_directory_path().string();
    options.tmpdir = tmpdir.data();
    lxw_workbook* wb = workbook_new_opt(tmpl.c_str(), &options);
    if (wb == nullptr) throw SaveError("cannot create the workbook " + target);
    try {
        lxw_format* centre = workbook_add_format(wb);
        format_set_align(centre, LXW_ALIGN_CENTER);
        format_set_align(centre, LXW_ALIGN_VERTICAL_CENTER);
        const auto& sheets = workbook.sheets();
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            lxw_worksheet* ws = workbook_add_worksheet(wb, sheets[i]->name().c_str());
            if (ws == nullptr) throw SaveError("cannot add the sheet " + sheets[i]->name());
            writeSheet(wb, ws, *sheets[i], centre);
            if (i == workbook.activeIndex()) worksheet_activate(ws);
        }
    } catch (...) {
        // Closing also frees the library's workbook, so it is needed here too; its result is
        // dropped in favour of the first error.
        workbook_close(wb);
        throw;
    }
    // The library assembles the .xlsx during this call, so a fault such as a full disk can first
    // show up here.
    const lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        throw SaveError("save " + target + ": " + lxw_strerror(err));
    }
    ::chmod(tmpl.c_str(), 0644);
    return saved;
}

void saveXlsx(const Workbook& workbook, const std::string& target) {
    SavedFile saved = writeXlsx(workbook, target);
    // If this throws, saved goes out of scope and removes its temporary file.
    saved.publish();
}

}  // namespace eq::reports
