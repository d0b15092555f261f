#pragma once
// A small INI reader with the common rules:
//  - "[name]" starts a section (blanks around the name dropped);
//  - "key = value" (split at the first "="; blanks around key and value dropped);
//  - lines whose first non-blank character is ";" or "#" are comments; there are no inline
//    comments, so "a ; b" is a value;
//  - a value enclosed in one pair of matching double or single quotes loses them;
//  - no line length limit; a UTF-8 byte-order mark and CR line ends are accepted;
//  - keys before the first section belong to the section "" ; a repeated key keeps its last value;
//  - any other non-blank line is an error naming its line number.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace eq::config {

using IniSection = std::map<std::string, std::string>;

struct IniFile final {
    std::map<std::string, IniSection> sections;

    // The section, or nullptr when the file does not have it.
    const IniSection* section(const std::string& name) const;
};

struct IniResult final {
    std::optional<IniFile> file;
    std::string error;  // set when file is empty
};

IniResult parseIni(std::string_view text);
// Reads and parses a file; a file that cannot be read is an error.
IniResult readIniFile(const std::string& path);

}  // namespace eq::config
