/*
 * Holds the process-wide database pools and the named-SQL catalogue in one static object and hands
 * out references to them. setup(), setupDao() and setHandles() fill its slots, and an accessor
 * throws until its own slot is filled. No lock guards the slots, so fill them before other threads
 * read them.
 */
#include "db/handles.h"

#include <cstdlib>
#include <stdexcept>

#include "db/error.h"
#include "log/log.h"

namespace eq::db {
namespace {

// Members are destroyed in reverse order, so the catalogue goes before this hold on the pool it
// was built on.
struct Handles final {
    std::shared_ptr<Pool> dbs;
    std::shared_ptr<Pool> dao;
    std::unique_ptr<Catalog> catalog;
};

Handles& handles() {
    static Handles h;
    return h;
}

}  // namespace

Pool& dbs() {
    if (!handles().dbs) throw std::logic_error("database handle Dbs is not set up");
    return *handles().dbs;
}

Catalog& catalog() {
    if (!handles().catalog) throw std::logic_error("named-SQL catalogue is not set up");
    return *handles().catalog;
}

Pool& dao() {
    if (!handles().dao) throw std::logic_error("record-mapper handle D is not set up");
    return *handles().dao;
}

namespace {

// Both handles: at most 5 idle connections, 300 s of life, the configured wait (10 s default).
PoolOptions poolOptions(int maxOpen, const config::Settings& settings) {
    PoolOptions options;
    options.maxOpen = maxOpen;
    options.maxIdle = 5;
    options.lifetime = std::chrono::seconds(300);
    // A zero or negative setting falls back to 10 s; 25 gives 25 s.
    const std::int64_t wait =
        settings.server.DbWaitTimeout > 0 ? settings.server.DbWaitTimeout : 10;
    options.waitTimeout = std::chrono::seconds(wait);
    return options;
}

}  // namespace

std::string dbsConnectionText(const config::Database& d) {
    return d.User + ":" + d.Password + "@tcp(" + d.Host + ")/" + d.Name +
           "?charset=utf8mb4&parseTime=True&loc=Local";
}

void setup(const config::Settings& settings) {
    Handles& h = handles();
    // A half-filled set does not return here: just the missing part is created below.
    if (h.dbs && h.catalog) return;
    const std::string text = dbsConnectionText(settings.database);
    const PoolOptions options = poolOptions(20, settings);
    if (!h.dbs) {
        try {
            // Opening parses the text but does not connect, so an unreachable server is not
            // noticed here.
            h.dbs = Pool::open(text, options);
        } catch (const Error& e) {
            console::line(std::string("dao Setup ") + " error: " + ": " + e.what());
            std::exit(1);
        }
    }
    if (!h.catalog) {
        Catalog::Options co;
        co.showLog = settings.database.ShowGetSqllog;
        h.catalog = std::make_unique<Catalog>(*h.dbs, co);
    }
}

void setupDao(const config::Settings& settings) {
    Handles& h = handles();
    const PoolOptions options = poolOptions(10, settings);
    try {
        h.dao = Pool::open(settings.conf.db.DSN, options);
    } catch (const Error& e) {
        console::line(std::string("model.Setup err: %v") + ": " + e.what());
        // Start-up goes on; statements through D fail with the same reason.
        Dsn unusable;
        unusable.socket = "/nonexistent/record-mapper-dsn-refused.sock";
        // Built from a Dsn, not a text, so there is nothing left to parse and refuse.
        h.dao = std::make_shared<Pool>(unusable, options);
    }
}

void setHandles(std::shared_ptr<Pool> dbs, std::shared_ptr<Pool> dao,
                Catalog::Options catalogOptions) {
    Handles& h = handles();
    // The catalogue was built on the old pool, which the next assignment may destroy, so it goes
    // first.
    h.catalog.reset();
    h.dbs = std::move(dbs);
    h.dao = std::move(dao);
    if (h.dbs) h.catalog = std::make_unique<Catalog>(*h.dbs, std::move(catalogOptions));
}

}  // namespace eq::db
