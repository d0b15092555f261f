#include "reports/handler.h"

#include <iostream>
#include <optional>

#include "data/binding.h"
#include "http/middleware.h"
#include "log/log.h"
#include "reports/equipment.h"
#include "reports/indicators.h"

namespace eq::reports {
namespace {

void notFound(http::Context& c) {
    c.text(404, "404 page not found\n");
}

}  // namespace

void DownloadMailReport(http::Context& c) {
    const auto body = c.jsonBody();
    const json::Json empty = json::Json::object();
    const json::Json& b = body ? *body : empty;
    const std::string name = data::memberText(b, "name");
    const std::string pastureId = data::memberText(b, "pastureId");
    const std::string pastureName = data::memberText(b, "pastureName");
    const std::string rawDate = data::memberText(b, "date");
    EQ_INFO("DownloadMailReport ", http::keyMapText(c), name, pastureName);
    if (!body) {
        notFound(c);
        return;
    }

    // Each request builds its own temporary file and serves it (the stream is open before the
    // rename), then puts it in place under the report's name: two requests never serve each
    // other's workbook or a half-written one.
    std::optional<SavedFile> built;
    std::string error;
    const ReportEnv env = defaultEnv();
    // The date the workbook is built for and named by; a text that names no day is passed on
    // as it came, for the builders to refuse.
    const std::string date = downloadDate(rawDate).value_or(rawDate);
    if (name == "DownloadMailReportJY") {
        built = DownloadDataJT(env, date, error);
    } else if (name == "DownloadMailReportMC") {
        built = DownloadDataMC(env, pastureName, date, pastureId, error);
    } else if (name == "DownloadEquipment") {
        const auto it = b.find("parammaps");
        built = DownloadEquipment(env, it == b.end() ? std::string() : data::valueAsText(*it));
    } else if (name == "sssss") {
        Sssss(env.db);
    }
    if (!built) {
        notFound(c);
        return;
    }
    if (!c.file(built->tempPath())) return;
    try {
        built->publish();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
}

}  // namespace eq::reports
