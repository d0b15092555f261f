/*
 * Creates the shared test database on the first call and opens pools whose connection text extends
 * its DSN.
 */
#include "engine_env.h"

namespace eq::db::testing {

eq::test::TestDatabase& database() {
    static eq::test::TestDatabase db("t_db_engine", {"db/fixtures/db_engine.sql"});
    return db;
}

std::shared_ptr<Pool> makePool(PoolOptions options) {
    return Pool::open(database().dsn() + "&parseTime=True&loc=Local", options);
}

}  // namespace eq::db::testing
