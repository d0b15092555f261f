#pragma once
// The seam through which bookings and data endpoints start ERP work after their transaction has
// been committed:
//  - EASBillSync(type, billCode, statue): push of one bill or part to Kingdee EAS. Type 5 is the
//    part master data (billCode = the part id as text, statue e.g. "1"); started for a committed
//    "partsCharge" statement and for each committed "batchPartsSH" booking entry.
//  - NextService(entries): the SAP after-hook, given the top-level entries of a committed
//    config booking (as run, with their "name" and unchanged "parammaps").
//  - BillType(body): the EAS after-hook, given the parsed body of a committed config booking;
//    it looks at the first entry of "data".
//
// Callers never call the hooks directly: they use the start*() functions below, which queue the
// call on the one bounded background executor and return at once. A call never blocks or fails
// the request; a full queue drops the call with a log line per posting, and every fault of a
// hook is caught and logged.
//
// Until the ERP integration installs its implementation, the installed Hooks is the no-op
// default. Tests install a recorder with setHooks() and wait with waitForHooks().
#include <chrono>
#include <memory>
#include <string>

#include "json/json.h"

namespace eq::erp {

class Hooks {
public:
    virtual ~Hooks() = default;
    virtual void EASBillSync(int type, const json::Json& billCode, const std::string& statue);
    virtual void NextService(const json::Json& entries);
    virtual void BillType(const json::Json& body);
    // A call that was never run (`reason`: the service stopped, the queue was full): one ERROR
    // line in the file log per posting it would have made, naming the ERP, the bill kind and its
    // code or id, so that an operator can push it again.
    virtual void EASBillSyncNotSent(int type, const json::Json& billCode,
                                    const std::string& reason);
    virtual void NextServiceNotSent(const json::Json& entries, const std::string& reason);
    virtual void BillTypeNotSent(const json::Json& body, const std::string& reason);
    // Whether NextService or BillType could post anything for a booking, judged by its entries'
    // names alone (cheap, on the booking's own thread): a booking builds and queues a hook's
    // input only when it could. `entries` are the top-level entries, `body` the booking's body.
    // Both answer true unless an implementation knows better.
    virtual bool mayPostNextService(const json::Json& entries) const;
    virtual bool mayPostBillType(const json::Json& body) const;
};

// Installs the process-wide implementation; nullptr restores the no-op default. A call already
// queued keeps the implementation that was installed when it was started.
void setHooks(std::shared_ptr<Hooks> hooks);
std::shared_ptr<Hooks> hooks();

// Whether the installed hooks could post anything for a booking (false while none is installed).
bool nextServiceWanted(const json::Json& entries);
bool billTypeWanted(const json::Json& body);

// Queue one call on the background executor (never blocks, never throws).
void startEASBillSync(int type, json::Json billCode, std::string statue);
void startNextService(json::Json entries);
void startBillType(json::Json body);

// Blocks until every queued hook call has finished.
void waitForHooks();

// At a stop: takes no new calls, lets the running ones finish and the queue drain for up to
// `grace`, then names every call still queued through its *NotSent function, and joins.
void stopHooks(std::chrono::milliseconds grace);
// True once stopHooks' grace has passed: a running hook makes no further posting.
bool hooksExpired();

}  // namespace eq::erp
