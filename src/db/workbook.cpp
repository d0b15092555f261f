#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "db/error.h"
#include "db/query_forms.h"

namespace eq::db {
namespace {

// Valid UTF-8 for the sheet's XML: each bad byte becomes U+FFFD.
std::string validUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char c = b(i);
        std::size_t len = 0;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = cont(i + 1) ? 2 : 0;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = cont(i + 1) && cont(i + 2) && !(c == 0xE0 && b(i + 1) < 0xA0) &&
                          !(c == 0xED && b(i + 1) >= 0xA0)
                      ? 3
                      : 0;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = cont(i + 1) && cont(i + 2) && cont(i + 3) && !(c == 0xF0 && b(i + 1) < 0x90) &&
                          !(c == 0xF4 && b(i + 1) >= 0x90)
                      ? 4
                      : 0;
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

// A cell holds at most 32767 characters.
std::string cellSafe(const std::string& s) {
    std::string v = validUtf8(s);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if ((static_cast<unsigned char>(v[i]) & 0xC0) != 0x80 && ++chars > 32767) {
            v.resize(i);
            break;
        }
    }
    return v;
}

}  // namespace

Workbook::~Workbook() {
    if (!path_.empty()) {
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
    int fd = mkstemps(tmpl.data(), 5);
    if (fd < 0) throw Error("cannot create a temporary workbook file");
    ::close(fd);
    Workbook result(tmpl);

    lxw_workbook_options options{};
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
        ++r;
    }
    lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        throw Error(std::string("cannot write the workbook: ") + lxw_strerror(err));
    }
    return result;
}

}  // namespace eq::db
