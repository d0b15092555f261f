#pragma once
// The builders of the home page's cards: costs against budget, run rates, equipment status and
// the map of pastures.
#include <string>

#include "json/json.h"

namespace eq::views {

json::Json homepageFee(const std::string& name, const json::Json& parammaps);
json::Json homepageEqRunstatue(const std::string& name, const json::Json& parammaps);
json::Json homepageEqstatus(const std::string& name, const json::Json& parammaps);
json::Json homepagePastureInfor(const std::string& name, const json::Json& parammaps);

}  // namespace eq::views
