/*
 * Parses INI text line by line into named sections of key and value texts. The first malformed
 * line ends the parse with its line number and no file at all. Keys ahead of any header go to the
 * section with the empty name, a repeated header continues its section, and a repeated key keeps
 * the last value.
 */
#include "config/ini.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace eq::config {
namespace {

// "\r" counts as blank, which lets files with CRLF line ends parse alike.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Strips one matching pair; a lone quote stays, and blanks inside the quotes survive.
std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

}  // namespace

// The pointer points into this IniFile, so it must not outlive it.
const IniSection* IniFile::section(const std::string& name) const {
    const auto it = sections.find(name);
    return it == sections.end() ? nullptr : &it->second;
}

IniResult parseIni(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    IniFile file;
    IniSection* current = &file.sections[""];
    std::size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        // Without the npos case, npos + 1 would wrap to 0 and the last line would be read forever.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // A lone "[" fails here too, so size() - 2 below cannot wrap.
            if (line.back() != ']') {
                return {std::nullopt,
                        "line " + std::to_string(lineNo) + ": unclosed section header"};
            }
            current = &file.sections[std::string(trim(line.substr(1, line.size() - 2)))];
            continue;
        }
        // The first "=" splits, so "url=a=b" gives the value "a=b".
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            return {std::nullopt, "line " + std::to_string(lineNo) +
                                      ": key-value delimiter not found: " + std::string(line)};
        }
        const auto key = trim(line.substr(0, eq));
        if (key.empty()) {
            return {std::nullopt, "line " + std::to_string(lineNo) + ": empty key"};
        }
        (*current)[std::string(key)] = std::string(unquote(trim(line.substr(eq + 1))));
    }
    return {std::move(file), {}};
}

IniResult readIniFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {std::nullopt, "open " + path + ": " + std::strerror(errno)};
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        return {std::nullopt, "read " + path + ": " + std::strerror(errno)};
    }
    return parseIni(buf.str());
}

}  // namespace eq::config
