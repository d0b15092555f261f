#pragma once
// The equipment indicator workbook (eight sheets from the getChoose* named SQL rows, bound from
// the request's parammaps) and the fixed purchase-detail export.
#include <optional>
#include <string>

#include "reports/indicators.h"
#include "reports/xlsx_save.h"

namespace eq::reports {

// Builds the workbook into a temporary file beside <base>uploads/Downloadmailreport/设备指标.xlsx;
// nullopt when the save failed.
std::optional<SavedFile> DownloadEquipment(const ReportEnv& env, const std::string& parammaps);

// Writes 采购明细.xlsx into `folder` (the system's temporary folder when empty).
void Sssss(db::Executor& db, std::string folder = {});

}  // namespace eq::reports
