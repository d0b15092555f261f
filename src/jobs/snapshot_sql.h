#pragma once
// The fixed SQL of the stock snapshots and their fillers. Months come from the database clock:
// the label is always the previous month; the fillers count bills dated after the previous or
// after the current month. Groups are ordered by pasture (and category) so that every filler
// of a family updates the snapshot rows in the same order.
#include <string>
#include <vector>

namespace eq::jobs {

struct FillerSql final {
    std::string name;    // job label, e.g. "YuechuRuku"
    std::string query;   // groups with the sum's key, pastureId, dateTime (and categoryId2)
    std::string key;     // key of the sum in the query's rows
    std::string update;  // column = sum; binds sum, pastureId, dateTime (, categoryId2)
    bool perCategory = false;
    bool printRows = false;     // diagnostics on standard output
    bool printPasture = false;  // each row's pasture id on standard output
};

struct SnapshotSql final {
    std::string name;
    std::string query;
    std::string insert;
    bool perCategory = false;
    bool printRows = false;
    std::vector<FillerSql> fillers;  // started in this order after the commit
};

const SnapshotSql& pasturesSql();
const SnapshotSql& partClassSql();

}  // namespace eq::jobs
