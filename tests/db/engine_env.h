#pragma once
// The database of the engine tests (created once per program) and pools on it.
#include <memory>
#include <string>

#include "db/pool.h"
#include "support/test_db.h"

namespace eq::db::testing {

eq::test::TestDatabase& database();
// A pool on the test database with the options of the service's own connection text
// (parseTime=True&loc=Local).
std::shared_ptr<Pool> makePool(PoolOptions options = {});

}  // namespace eq::db::testing
