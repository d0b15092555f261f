#pragma once
// The equipment cost indicator workbooks: the mail workbook of the day (group sheet and one
// sheet per pasture), and the group and pasture workbooks downloaded for a date. The figures
// come from the named SQL rows getMailReport{J,M,B}{Y,M}; this code only lays them out.
#include <optional>
#include <string>

#include "db/result.h"
#include "reports/report_clock.h"
#include "reports/sheet_model.h"
#include "reports/xlsx_save.h"

namespace eq::reports {

// What a run works with: the database, the base folder (ends in "/") and "now".
struct ReportEnv final {
    db::Executor& db;
    std::string basePath;
    TimePoint now;
};
// The engine's pool, the configured base folder and reportNow().
ReportEnv defaultEnv();

// The mail workbook of a day: <base>uploads/mailreport/<YYYY-MM-DD>集团设备指标.xlsx
std::string mailWorkbookPath(const std::string& basePath, const std::string& date);

// Download dates refused before anything is built: anything but a calendar date written
// YYYY-MM-DD (month and day may drop their leading zero, as in 2025-3-5). Each accepted date
// leaves a workbook behind, so a loose form would let one client fill the disk.
bool refusedDate(const std::string& date);
// The date a download request names, as the YYYY-MM-DD text its workbook is built for and
// named by: written YYYY-MM-DD or YYYY/MM/DD (month and day with or without their leading zero)
// or YYYYMMDD. One day gives one file however the client writes it. nullopt for anything else.
std::optional<std::string> downloadDate(const std::string& date);
// A pasture name holding "/", "\" or a NUL byte, or one that leaves no sheet name.
bool refusedPastureName(const std::string& name);
// Year label of a download: the date's year, less one when the date is not after January 1
// of the year of the moment 24 hours before now (compared as text).
int downloadYearLabel(const std::string& date, TimePoint now);

// The report job: builds the mail workbook of today and saves it. Never throws; a fault is
// logged as "GetMailData pnic err" and nothing is saved.
void GetMailData(const ReportEnv& env);

// The group workbook for a date, written to a temporary file beside its target
// <base>uploads/Downloadmailreport/<date>集团设备指标.xlsx (publish() puts it in place).
// nullopt with `error` set when the date is refused or the save failed.
std::optional<SavedFile> DownloadDataJT(const ReportEnv& env, const std::string& date,
                                        std::string& error);
// The pasture workbook of one pasture, target
// <base>uploads/Downloadmailreport/<date><pasture name>设备指标.xlsx.
std::optional<SavedFile> DownloadDataMC(const ReportEnv& env, const std::string& sheetName,
                                        const std::string& date, const std::string& pastureId,
                                        std::string& error);

// The layout pieces, for tests and the other writers.
void writeGroupHeader(Sheet& sheet, int yearLabel);
void writePastureHeader(Sheet& sheet, int yearLabel);

}  // namespace eq::reports
