#pragma once
// The named-SQL data endpoints (all POST). Registered by the route table:
//   /authdata, /data, /thi: GetDataByName, PostDataByName
//   /openapi: GetDataByNameOPEN, PostDataByNameOPEN (entries whose name ends in "OPEN")
//   /authdata: GetAccount, PostThirdPartyData, UpdateDataRelation, Testpartitions,
//              GetRecuDataByName (also as /authdata/rolemenus)
//   /authdata, /data: GetDataByNames, GetDataByNameForm, PostDataByNames, PostDataByNameForm,
//              TestData
//   /data: GetData (/data/getdata)
#include "http/context.h"

namespace eq::data {

// Reads.
void GetDataByName(http::Context& c);
void GetDataByNameOPEN(http::Context& c);
void GetAccount(http::Context& c);
void GetDataByNames(http::Context& c);
void GetDataByNameForm(http::Context& c);
void GetData(http::Context& c);
void TestData(http::Context& c);
void Testpartitions(http::Context& c);

// Writes.
void PostDataByName(http::Context& c);
void PostDataByNameOPEN(http::Context& c);
void PostDataByNameForm(http::Context& c);
void PostDataByNames(http::Context& c);
void PostThirdPartyData(http::Context& c);
void UpdateDataRelation(http::Context& c);

// Trees.
void GetRecuDataByName(http::Context& c);

}  // namespace eq::data
