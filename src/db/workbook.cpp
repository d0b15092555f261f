/*
 * Runs a query and writes its result to a temporary xlsx file with one sheet of text cells.
 * QueryByXlsx checks the SQL, reads the whole result, fills the file through libxlsxwriter and
 * returns the Workbook that owns it. The destructor deletes the file, so bytes() has to be called
 * while the object lives.
 */
#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "db/cell_text.h"
#include "db/error.h"
#include "db/query_forms.h"

namespace eq::db {
Workbook::~Workbook() {
    if (!path_.empty()) {
        // The error_code overload reports a failed removal without throwing from the destructor.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

std::string Workbook::bytes() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Workbook QueryByXlsx(Executor& on, std::string_view sql, const Args& args) {
    sqlCheckParam(sql);
    ResultSet rs = on.query(sql, args);

    std::string tmpl =
        (std::filesystem::temp_directory_path() / "eq-workbook-XXXXXX.xlsx").string();
    // The 5 is the length of ".xlsx", which mkstemps keeps while it replaces the X characters in
    // place.
    int fd = mkstemps(tmpl.data(), 5);
    if (fd < 0) throw Error("cannot create a temporary workbook file");
    ::close(fd);
    Workbook result(tmpl);

    lxw_workbook_options options{};
    // Rows are flushed to disk as later ones begin, so cells must be written in row order.
    options.constant_memory = LXW_TRUE;
    std::string tmpdir = std::filesystem::temp_directory_path().string();
    options.tmpdir = tmpdir.data();
    lxw_workbook* wb = workbook_new_opt(tmpl.c_str(), &options);
    if (!wb) throw Error("cannot create the workbook");
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
    for (std::size_t c = 0; c < rs.columns.size(); ++c) {
        worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c),
                               cellSafe(rs.columns[c].name).c_str(), nullptr);
    }
    lxw_row_t r = 1;
    for (const auto& values : rs.rows) {
        for (std::size_t c = 0; c < values.size(); ++c) {
            Value v = getValue(values[c], rs.columns[c].typeName);
            if (v.isNull()) continue;
            std::string text = cellSafe(v.cellText());
            if (text.empty()) continue;
            worksheet_write_string(ws, r, static_cast<lxw_col_t>(c), text.c_str(), nullptr);
        }
        // Advances even when every cell was skipped, so sheet rows stay aligned with result rows.
        ++r;
    }
    lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        throw Error(std::string("cannot write the workbook: ") + lxw_strerror(err));
    }
    return result;
}

}  // namespace eq::db
