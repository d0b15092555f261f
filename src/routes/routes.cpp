#include "routes/routes.h"

#include <algorithm>
#include <stdexcept>

#include "auth/guard.h"
#include "auth/handlers.h"
#include "booking/handler.h"
#include "config/settings.h"
#include "data/handlers.h"
#include "devices/recorder/handlers.h"
#include "devices/serial/handlers.h"
#include "erp/eas/handlers.h"
#include "erp/sap/handlers.h"
#include "http/middleware.h"
#include "http/static_files.h"
#include "log/log.h"
#include "reports/handler.h"
#include "sheets/handlers.h"
#include "views/docs_handlers.h"
#include "views/report_dispatch.h"
#include "views/standards_edit.h"
#include "views/standards_grid.h"
#include "wechat/session.h"

namespace eq::routes {

namespace {

void swaggerViewer(http::Context& c) {
    c.data(200, "text/html; charset=utf-8",
           "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>API</title></head>"
           "<body><p>No API document is registered.</p></body></html>");
}

void checkRunMode(const std::string& mode) {
    if (mode.empty() || mode == "debug" || mode == "release" || mode == "test") return;
    throw std::runtime_error("http mode unknown: " + mode +
                             " (available mode: debug release test)");
}

}  // namespace

namespace {

// Upload routes take their own body limit (every other route is held to BodyMaxSize). Every
// route that may wait runs off the event loops, on the listener's thread share of its mark
// (router.h): uploads and workbooks on the pool, password checks on the login share, waits on
// peers, remote hosts and the serial receiver on the outside share. Marks go here, by method and
// full path, once the routes are registered; the README lists them (a test compares the two).
void markSlowRoutes(http::Router& r, bool openData, bool serial) {
    using http::Share;
    // Room for the form's other fields and part headers above the workbook's own limit, so that
    // a workbook just over it gets the handler's answer.
    constexpr std::int64_t kFormRoom = 1 << 20;
    // Each upload route answers a body over its limit with its own refusal, and one that is not
    // multipart/form-data with its own answer, both from the head (the body is not read).
    // Pictures and workbooks decode: they wait for a decode slot without a thread, and their
    // own refusal answers when the decode queue is full.
    const http::UploadRefusals workbook{sheets::ImportExcelTooLarge, true, sheets::ImportExcelBusy};
    r.markUpload("POST", "/authdata/ImportExcel", sheets::importMaxSize() + kFormRoom, workbook);
    if (openData) {
        r.markUpload("POST", "/data/ImportExcel", sheets::importMaxSize() + kFormRoom, workbook);
    }
    // Documents and pictures: their own size limits plus the same room; several documents in one
    // body may hold up to 64 MiB (the listener's limit before routes had their own).
    const auto& app = config::settings().app;
    const std::int64_t docMax = std::max<std::int64_t>(app.FileMaxSize, 0) + kFormRoom;
    const std::int64_t picMax = std::max<std::int64_t>(app.ImageMaxSize, 0) + kFormRoom;
    const std::int64_t manyMax = std::max<std::int64_t>(app.FileMaxSize, 64ll << 20) + kFormRoom;
    const http::UploadRefusals document{views::UploadFileTooLarge, true, {}};
    const http::UploadRefusals picture{views::UploaderImageTooLarge, true,
                                       views::UploaderImageBusy};
    const http::UploadRefusals many{views::UploadFilesTooLarge, true, {}};
    r.markUpload("POST", "/authdata/upload/:id/:name", docMax, document);
    r.markUpload("POST", "/authdata/uploaderimage", picMax, picture);
    r.markUpload("POST", "/authdata/uploads", manyMax, many);
    if (openData) {
        r.markUpload("POST", "/data/upload", docMax, document);
        r.markUpload("POST", "/data/uploaderimage", picMax, picture);
        r.markUpload("POST", "/data/uploads", manyMax, many);
    }
    // A report download builds its workbook from the database before it answers.
    r.markLongRunning("POST", "/authdata/downloadmailreport");
    // A login checks the password with tens of milliseconds of key stretching; an address with
    // too many in progress is told so at once.
    r.markLongRunning("POST", "/auth", Share::Login, auth::LoginBusy);
    r.markLongRunning("POST", "/manage/api/login", Share::Login, auth::LoginBusy);
    // The routes anyone may call without a login that wait on a peer or a device (WeChat, the
    // serial receiver) get a share of their own: floods of them never hold the threads of the
    // logged-in work below. A poll waits for its turn at the receiver and for the receiver's
    // reply, seconds each.
    r.markLongRunning("POST", "/getopenid/:code", Share::Public);
    if (serial) {
        for (const char* method : {"GET", "POST"}) {
            r.markLongRunning(method, "/comm/:id/:x/:y/", Share::Public);
            r.markLongRunning(method, "/cps/:id/:limit", Share::Public);
        }
    }
    // These wait for outside servers: the EAS and SAP gateways, the video recorder, and the
    // database server a partition test names.
    r.markLongRunning("POST", "/authdata/EasSync", Share::Outside);
    r.markLongRunning("POST", "/authdata/part/eas/batch", Share::Outside);
    r.markLongRunning("POST", "/authdata/sap/proof/off", Share::Outside);
    r.markLongRunning("POST", "/authdata/mcs/record", Share::Outside);
    r.markLongRunning("POST", "/authdata/Testpartitions", Share::Outside);
}

}  // namespace

std::shared_ptr<http::Router> initRouter() {
    const auto& s = config::settings();
    auto router = std::make_shared<http::Router>();
    http::Router& r = *router;

    r.use(http::keyMapLog());
    r.use(http::accessLog());
    r.use(http::Cors());
    r.use(http::recovery());
    checkRunMode(s.server.RunMode);

    http::registerStaticRoutes(r, s.CurrentPath);

    // Root, no token.
    r.post("/auth", auth::Auth);
    r.get("/swagger/*any", swaggerViewer);

    // Serial routes, only with a serial port.
    if (!s.comm.PortName.empty()) {
        r.get("/comm/:id/:x/:y/", devices::serial::ProcessHttp);
        r.get("/cps/:id/:limit", devices::serial::ProcessHttpCPS);
        r.post("/comm/:id/:x/:y/", devices::serial::ProcessHttp);
        r.post("/cps/:id/:limit", devices::serial::ProcessHttpCPS);
    }

    auto manage = r.group("/manage/api");
    manage.post("/login", auth::Auth);

    // Behind the token guard. Keep the table order.
    auto authdata = r.group("/authdata", {auth::JWT()});
    authdata.post("/part/eas/batch", erp::eas::EasBatch);
    authdata.post("/sap/proof/off/list", erp::sap::ProofOffList);
    authdata.post("/sap/proof/off", erp::sap::ProofOff);
    authdata.post("/sap/proof/detail", erp::sap::ProofList);
    authdata.get("/mcs/accounts", devices::recorder::McsAccounts);
    authdata.post("/mcs/record", devices::recorder::McsControl);
    authdata.post("/rolemenus", data::GetRecuDataByName);
    authdata.get("/userinfo", auth::GetUserinfo);
    authdata.post("/logout", auth::UserLogout);
    authdata.post("/GetRecuDataByName", data::GetRecuDataByName);
    authdata.post("/GetDataByName", data::GetDataByName);
    authdata.post("/GetDataByNames", data::GetDataByNames);
    authdata.post("/PostDataByName", data::PostDataByName);
    authdata.post("/PostThirdPartyData", data::PostThirdPartyData);
    authdata.post("/PostDataByNames", data::PostDataByNames);
    authdata.post("/UpdateDataRelation", data::UpdateDataRelation);
    authdata.post("/GetDataByNameForm", data::GetDataByNameForm);
    authdata.post("/PostDataByNameForm", data::PostDataByNameForm);
    authdata.post("/GetUpkeepPlan", sheets::GetUpkeepPlan);
    authdata.post("/GetReportform", views::GetReportform);
    authdata.post("/GetAccount", data::GetAccount);
    authdata.post("/ExecDataByConfig", booking::ExecDataByConfig);
    authdata.post("/ImportExcel", sheets::ImportExcel);
    authdata.post("/upload/:id/:name", views::UploadFile);
    authdata.post("/uploads", views::UploadFiles);
    authdata.post("/uploaderimage", views::UploaderImage);
    authdata.post("/removeimage", views::RemovePicByName);
    authdata.get("/getthumbnailimage/:filename", views::GetThumbnailImage);
    authdata.post("/getoriginimage/:filename", views::GetOriginImage);
    authdata.get("/getfileraw/:filename", views::GetFileRaw);
    authdata.get("/downloadfile/:filename", views::DownloadFile);
    authdata.post("/downloadmailreport", reports::DownloadMailReport);
    authdata.post("/removefile/:id", views::RemoveFileByName);
    authdata.post("/testdata", data::TestData);
    authdata.post("/Testpartitions", data::Testpartitions);
    authdata.post("/EasSync", erp::eas::EasSync);

    // Open data routes, only when NoAuth > 0.
    if (s.server.NoAuth > 0) {
        auto open = r.group("/data");
        open.post("/getdata", data::GetData);
        open.post("/GetDataByName", data::GetDataByName);
        open.post("/GetDataByNames", data::GetDataByNames);
        open.post("/PostDataByName", data::PostDataByName);
        open.post("/PostDataByNames", data::PostDataByNames);
        open.post("/ExecDataByConfig", booking::ExecDataByConfig);
        open.post("/GetDataByNameForm", data::GetDataByNameForm);
        open.post("/PostDataByNameForm", data::PostDataByNameForm);
        open.post("/ImportExcel", sheets::ImportExcel);
        open.post("/Equipment", views::Equipment);
        open.post("/PastureDepartment", views::PastureDepartment);
        open.post("/updateAndInster", views::UpdateAndInsert);
        open.post("/StandardPart", views::StandardPart);
        open.post("/upload", views::UploadFile);
        open.post("/uploads", views::UploadFiles);
        open.post("/uploaderimage", views::UploaderImage);
        open.post("/removeimage", views::RemovePicByName);
        open.get("/getthumbnailimage/:filename", views::GetThumbnailImage);
        open.get("/getoriginimage/:filename", views::GetOriginImage);
        open.get("/getfileraw/:filename", views::GetFileRaw);
        open.get("/downloadfile/:filename", views::DownloadFile);
        open.post("/removefile", views::RemoveFileByName);
        open.post("/testdata", data::TestData);
    }

    r.post("/getopenid/:code", wechat::GetOpenID);

    // Every named statement, writes included, without a token: only when NoAuth > 0.
    if (s.server.NoAuth > 0) {
        auto thi = r.group("/thi");
        thi.post("/GetDataByName", data::GetDataByName);
        thi.post("/PostDataByName", data::PostDataByName);
    }

    // Only names ending in "OPEN".
    auto openapi = r.group("/openapi");
    openapi.post("/GetDataByName", data::GetDataByNameOPEN);
    openapi.post("/PostDataByName", data::PostDataByNameOPEN);

    markSlowRoutes(r, s.server.NoAuth > 0, !s.comm.PortName.empty());
    return router;
}

}  // namespace eq::routes
