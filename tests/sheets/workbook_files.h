#pragma once
// Workbooks and zip archives made on the fly for the sheet tests.
#include <xlsxwriter.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace eq::sheets::testing {

// Writes a workbook with libxlsxwriter (the callback adds sheets and cells) and returns its bytes.
std::string writeWorkbook(const std::function<void(lxw_workbook*)>& fill,
                          bool constantMemory = false);

// A workbook with one sheet of the given name holding the rows as strings.
std::string simpleWorkbook(const std::string& sheet,
                           const std::vector<std::vector<std::string>>& rows);

// A zip archive of the given (name, content) entries, deflated.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries);

// The parts of a minimal workbook with one sheet "S" whose sheet part is `sheetXml`
// and, when not empty, the shared strings part `sstXml` and the styles part `stylesXml`.
std::vector<std::pair<std::string, std::string>> minimalParts(const std::string& sheetXml,
                                                              const std::string& sstXml = "",
                                                              const std::string& stylesXml = "",
                                                              const std::string& workbookPr = "");

}  // namespace eq::sheets::testing
