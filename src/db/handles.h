#pragma once
// The process-wide handles: Dbs (the engine's pool), the named-SQL catalogue, and D (the
// record-mapper handle on the conf.toml dsn). Set once at start-up (or by tests), read after.
#include <memory>
#include <string>

#include "config/settings.h"
#include "db/catalog.h"
#include "db/pool.h"

namespace eq::db {

// The engine's pool and catalogue; throw std::logic_error when not set up.
Pool& dbs();
Catalog& catalog();
// The record-mapper handle; throws std::logic_error when not set up.
Pool& dao();

// The connection text of Dbs from the app.ini database section:
// "User:Password@tcp(Host)/Name?charset=utf8mb4&parseTime=True&loc=Local".
std::string dbsConnectionText(const config::Database& database);

// Opens Dbs (20 open, 5 idle, 300 s; waits DbWaitTimeout s, default 10) on
// "User:Password@tcp(Host)/Name?charset=utf8mb4&parseTime=True&loc=Local" and creates the
// catalogue (ShowGetSqllog); a second call changes nothing. A refused connection text prints
// "dao Setup  error: : <err>" on the console and ends the process with status 1.
void setup(const config::Settings& settings);
// Opens D on conf.db.DSN (10 open, 5 idle, 300 s). A refused text prints
// "model.Setup err: %v: <err>" and start-up goes on (statements through D then fail).
void setupDao(const config::Settings& settings);

// For tests of other areas: install handles built on a test database (nullptr clears).
void setHandles(std::shared_ptr<Pool> dbs, std::shared_ptr<Pool> dao = nullptr,
                Catalog::Options catalogOptions = {});

}  // namespace eq::db
