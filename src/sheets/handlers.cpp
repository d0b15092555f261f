/*
 * Answers requests for the maintenance calendar and for the workbook import. The calendar path
 * reads a JSON body, looks up a named SQL in the catalog, runs it for one page inside a
 * transaction and lets addUpkeepCells put the day members into the rows. The import path checks
 * the form, looks up its SQL, decodes the sheet under a decode slot and passes plain text rows to
 * importRows. Failures caught here go back as HTTP 200 with the ERROR code, except a full decode
 * queue, which gets 503. The size limit is read through importMaxSize by the route table and the
 * import alike, so both use the same setting.
 */
#include "sheets/handlers.h"

#include <exception>
#include <optional>

#include "config/settings.h"
#include "data/binding.h"
#include "data/dispatch.h"
#include "data/request.h"
#include "db/catalog.h"
#include "db/handles.h"
#include "db/query_forms.h"
#include "http/envelope.h"
#include "http/middleware.h"
#include "log/log.h"
#include "memory/decode_slots.h"
#include "sheets/import_excel.h"
#include "sheets/upkeep_plan.h"
#include "sheets/xlsx_reader.h"

namespace eq::sheets {
namespace {

using json::Json;

constexpr std::int64_t kDefaultUploadMaxSize = 20ll << 20;

}  // namespace

std::int64_t importMaxSize() {
    const std::int64_t configured = config::settings().server.UploadMaxSize;
    // Zero and negative settings also select the default, so callers may rely on a positive
    // result; the unsigned cast in ImportExcel does.
    return configured > 0 ? configured : kDefaultUploadMaxSize;
}

void GetUpkeepPlan(http::Context& c) {
    const http::Answer a{c};
    const Json body = data::parseObject(c.body());
    const std::string name = data::memberText(body, "name");
    const std::int64_t offset = data::memberInt(body, "offset");
    const std::int64_t pagecount = data::memberInt(body, "pagecount");
    std::string returntype = data::memberText(body, "returntype");
    if (returntype.empty()) returntype = "map";
    const std::string month = data::memberText(body, "month");
    EQ_INFO("GetUpkeepPlan ", http::keyMapText(c), name, month);

    // Declared outside the try so that it outlives it, and before commitAtEnd, whose destructor
    // therefore runs while the transaction still exists.
    std::optional<db::Transaction> tx;
    try {
        tx.emplace(db::dbs().begin());
    } catch (const std::exception& e) {
        console::stdoutLine("__error:", e.what());
        a.Response(200, http::code::ERROR, e.what());
        return;
    }
    // The transaction holds only reads: committed after the answer, whatever it was.
    const db::CommitOnExit commitAtEnd(tx, "GetUpkeepPlan tx.Commit error:");

    const db::SqlEntry entry = db::catalog().GetSqlByNameDBT(name, *tx);
    if (!entry.found()) {
        // A name the catalog does not know is not an error here: the client gets SUCCESS with null
        // data.
        a.Response(200, http::code::SUCCESS, nullptr);
        return;
    }
    const db::Args args = data::textArgs(data::bindArgs(body, entry.params, c.jwtUsername()));

    try {
        // The workbook form runs the SQL on the pool instead of the transaction, and returns
        // before paging and the calendar, so offset, pagecount and month have no effect on it.
        if (returntype == "xlsx") {
            const db::Workbook wb = db::QueryByXlsx(db::dbs(), entry.sql, args);
            c.setHeader("Content-Disposition", "attachment; filename=Workbook.xlsx");
            c.setHeader("Content-Transfer-Encoding", "binary");
            c.data(200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                   wb.bytes());
            return;
        }
        if (returntype == "list" || returntype == "listlist") {
            a.Response(200, http::code::ERROR,
                       "returntype " + returntype + " has no rows to put the calendar in");
            return;
        }
        // The page is read in the transaction, while addUpkeepCells sends its plan and work-order
        // queries to the pool. The cells are written straight into page.list, so on a bad plantime
        // the half-filled page is dropped and only the message is answered.
        db::PagedResult page =
            data::getDataBySqlT(entry.sql, offset, pagecount, returntype, args, *tx);
        if (auto bad = addUpkeepCells(db::dbs(), page.list, month, dateOfYesterday())) {
            a.Response(200, http::code::ERROR,
                       "work order plantime \"" + *bad + "\" has no day of the month");
            return;
        }
        a.Response(200, http::code::SUCCESS, std::move(page).toJson());
    } catch (const std::exception& e) {
        a.Response(200, http::code::ERROR, e.what());
    }
}

// Reached in two ways: as the refusal registered with the upload routes, and from ImportExcel once
// the size of the file itself is known. It must not depend on the form, because in the first case
// the body has not been read.
void ImportExcelTooLarge(http::Context& c) {
    const std::string err =
        "the upload is larger than the limit of " + std::to_string(importMaxSize()) + " bytes";
    console::line("ImportExcel: the uploaded file cannot be opened: " + err);
    http::Answer{c}.Response(200, http::code::ERROR, err);
}

void ImportExcelBusy(http::Context& c) {
    console::line(std::string("ImportExcel: ") + memory::kDecodeQueueFull);
    http::Answer{c}.Response(503, http::code::ERROR, memory::kDecodeQueueFull);
}

void ImportExcel(http::Context& c) {
    const http::Answer a{c};
    const auto fail = [&](const std::string& text) { a.Response(200, http::code::ERROR, text); };

    if (c.contentType() != "multipart/form-data") {
        const std::string err = "request Content-Type isn't multipart/form-data";
        console::line("request.parseform:" + err);
        fail(err);
        return;
    }
    const auto file = c.formFile("file");
    if (!file) {
        const std::string err = "http: no such file";
        console::line("ImportExcel: the uploaded file cannot be opened: " + err);
        fail(err);
        return;
    }
    // The route's body limit lies 1 MiB above this one to leave room for the other form fields, so
    // a workbook slightly over the limit does arrive here and needs its own check.
    if (file->size() > static_cast<std::uint64_t>(importMaxSize())) {
        ImportExcelTooLarge(c);
        return;
    }

    const std::string name = data::formField(c, "name");
    const std::string sheetname = data::formField(c, "sheetname");
    const std::string importParams = data::formField(c, "importParams");

    // The SQL is looked up before the workbook is decoded, so a lookup that throws costs no decode
    // slot.
    db::SqlEntry entry;
    try {
        entry = db::catalog().GetSqlByNameDB(name);
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    const std::vector<std::string> params = importParamList(importParams);

    // Lives outside the try because the rows are used after the slot and the reader are gone.
    // Ending that block before importRows keeps the slot from being held during one query per row.
    std::optional<SheetRows> sheet;
    try {
        // Declared first so that the workbook's memory is freed before the slot hands it back.
        const memory::DecodeSlot slot;
        const XlsxReader reader(file->readAll());
        sheet = reader.readSheet(sheetname, kImportMaxRows);
    } catch (const std::exception& e) {
        console::line(std::string("ImportExcel: the workbook cannot be read: ") + e.what());
        fail(e.what());
        return;
    }
    // A static empty table lets both branches below yield an existing object, so rows is a
    // reference and the sheet is not copied.
    static const std::vector<std::vector<std::string>> kNoRows;
    const auto& rows = sheet ? sheet->rows : kNoRows;
    // The comparison comes first because the subtraction is unsigned. With totalRows 10250 and the
    // limit of 10000, 250 rows are reported as not imported; with 10000 or fewer it is 0.
    const std::size_t notImported =
        sheet && sheet->totalRows > kImportMaxRows ? sheet->totalRows - kImportMaxRows : 0;

    // The answer is SUCCESS even when rows failed; the client has to look at the counts and the
    // echoed rows.
    const ImportOutcome outcome = importRows(entry.sql, params, rows, c.jwtUsername());
    a.Response(200, http::code::SUCCESS, outcome.toJson(notImported));
}

}  // namespace eq::sheets
