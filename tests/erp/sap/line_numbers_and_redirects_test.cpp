// Two forms the gateway meets in the field: an order line that was never numbered (NULL) goes
// out as line 0, and a gateway that moved answers 307 and gets the same message at its new
// address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "erp/sap/service.h"
#include "sap_env.h"

namespace eq::erp::sap::test {
namespace {

using json::Json;

class GatewayForms : public SapEnv {};

const Json kStockIn = {
    {"laidCode", "RK-001"}, {"storageTime", "2021-06-01"}, {"pastureId", 1}, {"laidType", 0}};

TEST_F(GatewayForms, AnUnnumberedOrderLineGoesOutAsLineZero) {
    exec("UPDATE buydetail SET rowNumber = 0 WHERE id IN (1, 3)");
    Service::fromSettings().LaidProof(kStockIn);
    const auto numberedZero = bodies();
    ASSERT_EQ(numberedZero.size(), 1u);
    EXPECT_NE(numberedZero[0].find(R"("EBPLP":"0","BWART":"101","SOBKZ":"K")"), std::string::npos)
        << numberedZero[0];

    db_->execFile("db/fixtures/erp_sap.sql");
    server_->clearRequests();
    exec("UPDATE buydetail SET rowNumber = NULL WHERE id IN (1, 3)");
    Service::fromSettings().LaidProof(kStockIn);
    EXPECT_EQ(bodies(), numberedZero);
    EXPECT_EQ(scalar("SELECT proofCode FROM bigpartlaid WHERE id = 1"), "5000000099");
}

TEST_F(GatewayForms, AGatewayThatMovedGetsTheSameMessageAtItsNewAddress) {
    Service::fromSettings().LaidProof(kStockIn);
    const auto direct = bodies();
    ASSERT_EQ(direct.size(), 1u);

    db_->execFile("db/fixtures/erp_sap.sql");
    server_->clearRequests();
    eq::test::StandInServer moved;
    const std::string target = baseUrl();
    moved.on("POST", "/sap/.*", [target](const httplib::Request& req, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", target + req.path);
    });
    moved.start();
    configure(moved.baseUrl());
    Service::fromSettings().LaidProof(kStockIn);

    ASSERT_EQ(moved.requests().size(), 1u);
    EXPECT_EQ(moved.requests()[0].method, "POST");
    const auto requests = SapEnv::requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/sap/Common/MM001/ModifyMblnr");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The message names the address it was sent to; otherwise it is the same.
    std::string expected = direct[0];
    const auto at = expected.find(target);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, target.size(), moved.baseUrl());
    EXPECT_EQ(requests[0].body, expected);
    EXPECT_EQ(scalar("SELECT proofCode FROM bigpartlaid WHERE id = 1"), "5000000099");
}

}  // namespace
}  // namespace eq::erp::sap::test
