/*
 * Builds the SQL texts that StockSnapshots runs. Each family pairs one snapshot query and its
 * insert with four fillers; a filler is a grouped sum and an update that writes it into one column
 * of the rows already inserted. The helpers assemble both from the same arguments, so the sum's
 * alias, the optional category column and the bind order stay in step. Months are compared as
 * 'YYYY-MM' text, whose alphabetical order is also date order.
 */
#include "jobs/snapshot_sql.h"

namespace eq::jobs {
namespace {

// MySQL clamps the day when it subtracts a month: on 2024-03-31 this gives '2024-02', not a March
// date.
const std::string kPrevious = "DATE_FORMAT(NOW() - INTERVAL 1 MONTH, '%Y-%m')";
const std::string kCurrent = "DATE_FORMAT(NOW(), '%Y-%m')";

enum class Quantity { StockIn, Issue };

// One filler's query: the quantity of bills dated after `after`, per pasture (and category),
// labelled with the previous month.
std::string fillerQuery(Quantity q, bool perCategory, const std::string& key,
                        const std::string& after) {
    std::string pasture, from, month, sum, category;
    if (q == Quantity::StockIn) {
        sum = "SUM(pl.storageAmount)";
        pasture = "w.pastureId";
        from =
            "partlaid pl JOIN bigpartlaid b ON b.id = pl.bigId "
            "LEFT JOIN warehouse w ON w.id = pl.locationId";
        // parts is joined only for its categoryId2; LEFT keeps a line whose part is absent, under
        // a NULL category.
        if (perCategory) from += " LEFT JOIN parts p ON p.id = pl.partId";
        month = "DATE_FORMAT(b.storageTime, '%Y-%m')";
    } else {
        sum = "SUM(pu.checkoutNumber - pu.quitNumber)";
        pasture = "b.pastureId";
        from = "partuse pu JOIN bigpartuse b ON pu.bigId = b.id";
        if (perCategory) from += " LEFT JOIN parts p ON p.id = pu.partId";
        month = "DATE_FORMAT(b.receiveTime, '%Y-%m')";
    }
    // Run on 2024-03-10, the kPrevious limit admits months from '2024-03' on and the kCurrent
    // limit from '2024-04' on, yet both label their groups '2024-02'. The label is the same in
    // every group, so it needs no GROUP BY.
    std::string sql = "SELECT " + sum + " AS " + key + ", " + pasture + " AS pastureId, " +
                      kPrevious + " AS dateTime";
    if (perCategory) sql += ", p.categoryId2 AS categoryId2";
    sql += " FROM " + from + " WHERE " + month + " > " + after + " GROUP BY " + pasture;
    if (perCategory) sql += ", p.categoryId2";
    sql += " ORDER BY " + pasture;
    if (perCategory) sql += ", p.categoryId2";
    return sql;
}

// Binds the sum, pasture and label, then the category if there is one. IS NULL keeps a pasture
// filler off the category rows of the same pasture and month, which share the table.
std::string fillerUpdate(const std::string& column, bool perCategory) {
    return "UPDATE inventory_temporary SET " + column +
           " = ? WHERE pastureId = ? AND inventoryDate = ? AND " +
           (perCategory ? "partClassId = ?" : "partClassId IS NULL");
}

FillerSql filler(std::string name, Quantity q, bool perCategory, const std::string& after,
                 std::string key, const std::string& column) {
    FillerSql f;
    f.name = std::move(name);
    // key is copied into the alias here, before it is moved below; runFiller later finds the sum
    // under that same name.
    f.query = fillerQuery(q, perCategory, key, after);
    f.key = std::move(key);
    f.update = fillerUpdate(column, perCategory);
    f.perCategory = perCategory;
    return f;
}

SnapshotSql makePastures() {
    SnapshotSql s;
    s.name = "Pastures";
    s.query = "SELECT SUM(r.reportery) AS reportery, w.pastureId AS pastureId, " + kPrevious +
              " AS dateTime FROM part_repertory r LEFT JOIN warehouse w ON w.id = r.locationId "
              "GROUP BY w.pastureId ORDER BY w.pastureId";
    s.insert =
        "INSERT INTO inventory_temporary (currentInventory, pastureId, inventoryDate) "
        "VALUES (?, ?, ?)";
    s.printRows = true;
    s.fillers = {
        filler("YuechuRuku", Quantity::StockIn, false, kPrevious, "yuechusum",
               "beginningInventoryRK"),
        filler("Yuechuchuku", Quantity::Issue, false, kPrevious, "yuechuchuku",
               "beginningInventoryCK"),
        filler("Yuemochuku", Quantity::Issue, false, kCurrent, "yumochuku", "endInventoryCK"),
        filler("Yuemoruku", Quantity::StockIn, false, kCurrent, "yumoruku", "endInventoryRK"),
    };
    // These indexes follow the order of the list above; reordering it moves the diagnostics to
    // another filler.
    s.fillers[0].printRows = true;
    s.fillers[1].printRows = true;
    s.fillers[1].printPasture = true;
    return s;
}

SnapshotSql makePartClass() {
    SnapshotSql s;
    s.name = "PartClass";
    s.query =
        "SELECT SUM(r.reportery) AS reportery, p.categoryId2 AS categoryId2, "
        "w.pastureId AS pastureId, " +
        kPrevious +
        " AS dateTime FROM part_repertory r JOIN parts p ON p.id = r.partId "
        "LEFT JOIN warehouse w ON w.id = r.locationId "
        "GROUP BY p.categoryId2, w.pastureId ORDER BY w.pastureId, p.categoryId2";
    s.insert =
        "INSERT INTO inventory_temporary (currentInventory, pastureId, inventoryDate, "
        "partClassId) VALUES (?, ?, ?, ?)";
    s.perCategory = true;
    // The two end fillers label with the previous month like all others: rows labelled with
    // the current month do not exist yet when they run.
    s.fillers = {
        filler("YuechuPasture", Quantity::StockIn, true, kPrevious, "storageAmount",
               "beginningInventoryRK"),
        filler("YuechuchukuPasture", Quantity::Issue, true, kPrevious, "yuechuchuku",
               "beginningInventoryCK"),
        filler("YuemochukuPasture", Quantity::Issue, true, kCurrent, "yumochuku", "endInventoryCK"),
        filler("YuemorukuPasture", Quantity::StockIn, true, kCurrent, "yumoruku", "endInventoryRK"),
    };
    s.fillers[1].printPasture = true;
    return s;
}

}  // namespace

// Built once, on first use, and kept until exit: filler tasks hold references into it after the
// snapshot job has returned.
const SnapshotSql& pasturesSql() {
    static const SnapshotSql s = makePastures();
    return s;
}

const SnapshotSql& partClassSql() {
    static const SnapshotSql s = makePartClass();
    return s;
}

}  // namespace eq::jobs
