// A part refusal written with a number ("success": 0) is a failure kept with the whole reply,
// never an acceptance that marks the part as pushed.
#include <gtest/gtest.h>

#include "eas_env.h"
#include "erp/eas/push.h"

namespace eq::erp::eas {
namespace {

using eastest::E;
using json::Json;

TEST(EasPartRefusal, SuccessAsTheNumberZeroFailsWithTheWholeReply) {
    E().reset();
    E().db().exec("UPDATE parts SET partCode = 'P-ZERO' WHERE id = 46");
    const auto err = EASBillSync(5, Json("46"), "1");
    ASSERT_TRUE(err);
    EXPECT_NE(err->find(R"({"success":0,"message":"物料编码重复"})"), std::string::npos) << *err;
    EXPECT_NE(err->find("synMaterialResponse"), std::string::npos) << *err;
    const auto row = E().db().query("SELECT issync, msg FROM parts WHERE id = 46");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0], "0");
    EXPECT_EQ(row[0][1], err->substr(0, 255));
}

}  // namespace
}  // namespace eq::erp::eas
