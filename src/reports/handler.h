#pragma once
// POST /authdata/downloadmailreport: a report workbook by name, served as a file, or
// 404 "404 page not found"; never a JSON envelope.
#include "http/context.h"

namespace eq::reports {

void DownloadMailReport(http::Context& c);

}  // namespace eq::reports
