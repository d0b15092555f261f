// Tokens, passwords, the token guard, login and user information against a real database.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "auth/base64.h"
#include "auth/password.h"
#include "auth/token.h"
#include "config/settings.h"
#include "db/handles.h"
#include "db/pool.h"
#include "support/endpoints.h"
#include "support/test_db.h"

namespace {

using eq::json::Json;

// SetUpTestSuite puts this key and issuer into the settings, so a token that a test signs itself
// with kKey passes the guard. The key is also pasted unescaped between single quotes in the Python
// snippets, so it must hold no quote or backslash.
constexpr const char* kKey = "unit-test-secret";
constexpr const char* kIssuer = "eq-test";

// Whole seconds since the epoch, the unit of the "exp" claim. The tests read it into t and pass
// that on as the clock, so expiry limits can be checked to the second.
std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs a snippet with Debian's python3 (python3-jwt); returns its standard output.
std::string python(const std::string& code) {
    // mkstemp writes the chosen name over the six X's in place, so it needs this writable string,
    // which must live as long as path is used.
    std::string pattern = eq::test::tempDir() + "/eq-auth-pyXXXXXX";
    char* path = pattern.data();
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // The descriptor served to create the file under a unique name; the stream below opens it
    // again by that name.
    close(fd);
    {
        // The inner block closes the stream and so flushes the script to disk before python3 reads
        // it.
        std::ofstream f(path);
        f << code;
    }
    // Collects what the script prints. The newline that Python's print adds is trimmed at the end,
    // so callers can splice the text into a token or compare it as it is. Standard error is not
    // captured: a script that dies before printing gives an empty string.
    std::string out;
    FILE* p = popen((std::string("/usr/bin/python3 ") + path).c_str(), "r");
    // A line longer than 4095 characters arrives in several pieces, which the appending joins
    // again.
    std::array<char, 4096> buf{};
    while (p && fgets(buf.data(), buf.size(), p)) out += buf.data();
    if (p) pclose(p);
    std::remove(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// One database and one set of endpoints serve every test of this fixture, so the seeded rows are
// shared and a test that changed them would affect those that run after it. The plain Password and
// Token tests do not use the fixture.
class AuthTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order matters: the pool needs the DSN of a database that exists, and the handles and
        // settings are in place before any request runs.
        db_ = std::make_unique<eq::test::TestDatabase>("t_http_auth");
        eq::db::setHandles(eq::db::Pool::open(db_->dsn()));
        eq::config::Settings s;
        s.app.JwtSecret = kKey;
        s.server.JwtIssuer = kIssuer;
        eq::config::setSettings(s);
        api_ = std::make_unique<eq::test::Endpoints>(eq::test::EndpointSetup{.settings = s});
        // 1000 rounds instead of the 260000 that hashPassword uses when given no count. The count
        // is part of the stored form, so verification follows it and these cheaper hashes work as
        // usual.
        const std::string alice = eq::auth::hashPassword("pa55-word", 1000);
        const std::string bob = eq::auth::hashPassword("bobpw", 1000);
        const std::string chinese = eq::auth::hashPassword("密码", 1000);
        // Each account covers one case: alice has two active roles and one disabled; bob has NULL
        // columns and just the disabled role; carol has alice's password but is disabled, so the
        // flag alone can refuse her; the last has a non-ASCII name and password.
        db_->exec(
            "INSERT INTO `user` (id, username, password, empname, pastureid, enable) VALUES "
            "(1, 'alice', '" +
            alice +
            "', 'Alice A', 3, 1),"
            "(2, 'bob', '" +
            bob +
            "', NULL, NULL, 1),"
            "(3, 'carol', '" +
            alice +
            "', 'Carol', 3, 0),"
            "(4, '张三', '" +
            chinese +
            "', '张三', 1, 1);"
            "INSERT INTO `role` (id, name, enable) VALUES (1, 'admin', 1), (2, 'keeper', 1), "
            "(3, 'old', 0);"
            "INSERT INTO `user_role` (user_id, role_id) VALUES (1, 1), (1, 2), (1, 3), (2, 3);");
    }
    // Undoes the set-up in reverse: the endpoints go first, then the pool handle, and last the
    // database that the pool connects to.
    static void TearDownTestSuite() {
        api_.reset();
        eq::db::setHandles(nullptr);
        db_.reset();
    }
    void SetUp() override { api_->activate(); }

    // Through the service's route table.
    static eq::test::Reply call(const std::string& method, const std::string& path,
                                std::string body = {}, eq::http::Headers headers = {}) {
        headers.emplace_back("Content-Type", "application/json");
        return api_->request(method, path, body, std::move(headers));
    }

    // For accounts that can log in. EXPECT does not stop the test, so after a refusal the next
    // line still looks for a token in a reply that has none.
    std::string login(const std::string& user, const std::string& password) {
        auto res = call("POST", "/auth", Json{{"username", user}, {"password", password}}.dump());
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(res.body)["data"]["token"].get<std::string>();
    }

    static std::unique_ptr<eq::test::TestDatabase> db_;
    static inline std::unique_ptr<eq::test::Endpoints> api_;
};

std::unique_ptr<eq::test::TestDatabase> AuthTest::db_;

TEST(Password, StoredFormVerifiesAndRejects) {
    // Giving the salt and the count makes the result repeatable, so it can be compared below with
    // Python's for the same input.
    const std::string stored = eq::auth::hashPassword("secret", "saltsalt", 1000);
    // rfind with position 0 can match at the very start alone, so this is a "starts with" test.
    EXPECT_EQ(stored.rfind("pbkdf2_sha256$1000$saltsalt$", 0), 0u);
    EXPECT_TRUE(eq::auth::verifyPassword("secret", stored));
    EXPECT_FALSE(eq::auth::verifyPassword("Secret", stored));
    // The same form that Python's hashlib computes.
    const std::string py = python(
        "import hashlib,base64\n"
        "print(base64.b64encode(hashlib.pbkdf2_hmac('sha256', b'secret', b'saltsalt', 1000))"
        ".decode())\n");
    EXPECT_EQ(stored, "pbkdf2_sha256$1000$saltsalt$" + py);
    // In turn: nothing at all, no fields, another scheme, a count that is no number, an empty salt
    // before a well-formed hash, and a missing hash field. Each must give false rather than throw.
    for (const std::string& bad :
         std::vector<std::string>{"", "secret", "md5$1$a$b", "pbkdf2_sha256$x$salt$h",
                                  "pbkdf2_sha256$1000$$" + py, "pbkdf2_sha256$1000$saltsalt"}) {
        EXPECT_FALSE(eq::auth::verifyPassword("secret", bad)) << bad;
    }
    // With no salt given, the test checks just the scheme and default count, then that the result
    // verifies.
    const std::string fresh = eq::auth::hashPassword("x");
    EXPECT_EQ(fresh.rfind("pbkdf2_sha256$260000$", 0), 0u);
    EXPECT_TRUE(eq::auth::verifyPassword("x", fresh));
}

TEST(Token, IndependentVerifierReadsExactlyThreeClaims) {
    const std::int64_t t = now();
    // The issue time must be the real present, since PyJWT checks "exp" against its own clock.
    auto signed_ = eq::auth::GenerateToken("张三", kKey, kIssuer, t);
    ASSERT_FALSE(signed_.error);
    const std::string out = python(
        "import jwt, json\n"
        "h = jwt.get_unverified_header('" +
        signed_.token +
        "')\n"
        "c = jwt.decode('" +
        signed_.token + "', '" + kKey +
        "', algorithms=['HS256'])\n"
        "print(json.dumps({'h': h, 'c': c}, sort_keys=True, ensure_ascii=False))\n");
    // Empty output means that PyJWT refused the token or the script could not run; there would be
    // nothing to parse.
    ASSERT_FALSE(out.empty());
    Json j = Json::parse(out);
    EXPECT_EQ(j["h"], Json::parse(R"({"alg":"HS256","typ":"JWT"})"));
    // The exact count makes the test fail if a claim is added to the token as well as if one is
    // lost.
    EXPECT_EQ(j["c"].size(), 3u);
    EXPECT_EQ(j["c"]["username"], "张三");
    EXPECT_EQ(j["c"]["iss"], kIssuer);
    // Tokens last 43200 seconds, 12 hours of 3600.
    EXPECT_EQ(j["c"]["exp"], t + 43200);
}

TEST(Token, VerifierTable) {
    const std::int64_t t = now();
    const std::string good = eq::auth::GenerateToken("alice", kKey, kIssuer, t).token;
    // Issued 43201 seconds ago with a life of 43200, it has exp = t - 1: expired by one second at
    // t.
    const std::string expired = eq::auth::GenerateToken("alice", kKey, kIssuer, t - 43201).token;
    auto tamper = [](std::string tok) {
        // Replace the claims with others that say "mallory", keep the signature.
        auto d1 = tok.find('.');
        // With "h.c.s", d1 is 1 and d2 is 3, so the result joins "h.", the new claims and ".s".
        // The new claims expire 1000 seconds ahead, so expiry cannot be the reason for a refusal.
        auto d2 = tok.find('.', d1 + 1);
        std::string claims = python(
            "import base64\nprint(base64.urlsafe_b64encode("
            "b'{\"username\":\"mallory\",\"exp\":" +
            std::to_string(now() + 1000) + ",\"iss\":\"x\"}').decode().rstrip('='))\n");
        return tok.substr(0, d1 + 1) + claims + tok.substr(d2);
    };
    const std::string pyPrefix = "import jwt, time\nk='" + std::string(kKey) + "'\n";
    // Properly signed with the right key, but by another algorithm than GenerateToken's HS256. It
    // must still count as a bad signature: the token's own header does not get to choose the
    // algorithm.
    const std::string hs512 =
        python(pyPrefix +
               "print(jwt.encode({'username':'alice','exp':int(time.time())+99,"
               "'iss':'x'}, k, algorithm='HS512'))\n");
    const std::string none =
        python(pyPrefix +
               "print(jwt.encode({'username':'alice','exp':int(time.time())+99}"
               ", None, algorithm='none'))\n");
    // This token and textExp carry good signatures, so their Malformed result comes from the type
    // of a claim.
    const std::string numberUser = python(
        pyPrefix +
        "print(jwt.encode({'username':5,'exp':int(time.time())+99}, k, algorithm='HS256'))\n");
    const std::string noExp =
        python(pyPrefix + "print(jwt.encode({'username':'alice'}, k, algorithm='HS256'))\n");
    const std::string textExp = python(
        pyPrefix + "print(jwt.encode({'username':'alice','exp':'x'}, k, algorithm='HS256'))\n");
    const std::string otherKey = eq::auth::GenerateToken("alice", "other", kIssuer, t).token;
    // Ends the test here if Python failed; otherwise an empty token would appear in the table as a
    // puzzling wrong fault.
    ASSERT_FALSE(hs512.empty());
    ASSERT_FALSE(none.empty());

    using F = eq::auth::TokenFault;
    // Text without exactly three parts is Malformed, while good + "x" keeps its three parts and
    // fails on the signature.
    const std::vector<std::pair<std::string, F>> cases = {
        {good, F::None},
        {expired, F::Expired},
        {tamper(good), F::Signature},
        {tamper(expired), F::Signature},
        {hs512, F::Signature},
        {none, F::Signature},
        {otherKey, F::Signature},
        {numberUser, F::Malformed},
        {noExp, F::None},  // "exp" is optional; a signed token without it is valid
        {textExp, F::Malformed},
        {"abc", F::Malformed},
        {"a.b.c.d", F::Malformed},
        {good + "x", F::Signature},
    };
    for (const auto& [tok, fault] : cases) {
        SCOPED_TRACE(tok);
        // Checked at t rather than at the current time, so a slow run cannot expire a token.
        // Python's tokens expire 99 seconds after their own creation, later than t.
        auto p = eq::auth::ParseToken(tok, kKey, t);
        EXPECT_EQ(p.fault, fault);
        // Claims are handed out for a valid token alone; an expired one yields none, though its
        // signature is right.
        EXPECT_EQ(p.claims.has_value(), fault == F::None);
    }
    // Accepted until exp, refused one second later.
    auto atExp = eq::auth::ParseToken(good, kKey, t + 43200);
    EXPECT_EQ(atExp.fault, F::None);
    EXPECT_EQ(eq::auth::ParseToken(good, kKey, t + 43201).fault, F::Expired);
    // A token just verified is checked again in full under another key, and a repeat under its
    // own key gives the same claims.
    EXPECT_EQ(eq::auth::ParseToken(good, kKey, t).fault, F::None);
    EXPECT_EQ(eq::auth::ParseToken(good, "other", t).fault, F::Signature);
    EXPECT_EQ(eq::auth::ParseToken(good, kKey, t).claims->Username, "alice");
    EXPECT_EQ(eq::auth::GetIdFromClaims("username", *atExp.claims), "alice");
    EXPECT_EQ(eq::auth::GetIdFromClaims("nothing", *atExp.claims), "");
    EXPECT_EQ(eq::auth::EncodeMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// Signatures made while the key changes between calls and on several threads at once equal a
// one-shot HMAC of the signing input; each token verifies only under its own key.
TEST(Token, SignaturesFollowTheKeyOnEveryThread) {
    const std::int64_t t = now();
    // The 100-byte key is longer than the 64-byte block of SHA-256, so HMAC hashes it first. kKey
    // returns after other keys, which would expose state left over from a previous key.
    const std::vector<std::string> keys = {kKey, "other", "", kKey, std::string(100, 'k'), ""};
    // Returns a bool instead of asserting, so the worker threads just store results and the test's
    // own thread does the checking.
    auto check = [&](const std::string& user) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string& key = keys[i];
            const std::string tok = eq::auth::GenerateToken(user, key, kIssuer, t).token;
            // The last dot ends the signing input, header and claims with the dot between them, so
            // its position is also the length to sign.
            const auto dot = tok.rfind('.');
            unsigned char mac[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                 reinterpret_cast<const unsigned char*>(tok.data()), dot, mac, &len);
            if (tok.substr(dot + 1) !=
                eq::auth::base64UrlEncode(std::string(reinterpret_cast<char*>(mac), len)))
                return false;
            if (eq::auth::ParseToken(tok, key, t).fault != eq::auth::TokenFault::None) return false;
            // The next key in the list, wrapping from index 5 to 0. Equal neighbours are skipped
            // below, as a token rightly verifies under an equal key.
            const std::string& other = keys[(i + 1) % keys.size()];
            if (other != key &&
                eq::auth::ParseToken(tok, other, t).fault != eq::auth::TokenFault::Signature)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(check("alice"));
    // Each thread writes its own element, which is a separate object here; a std::vector<bool>
    // packs its bits together and would race.
    std::array<bool, 4> ok{};
    {
        // The jthreads join when this block ends, so ok is complete before it is read, and what
        // the threads capture by reference outlives them.
        std::vector<std::jthread> threads;
        for (std::size_t n = 0; n < ok.size(); ++n)
            threads.emplace_back([&, n] {
                bool all = true;
                // check stands before && so that it runs in all 50 rounds, even after one has
                // failed.
                for (int round = 0; round < 50; ++round)
                    all = check("user" + std::to_string(n)) && all;
                ok[n] = all;
            });
    }
    for (bool b : ok) EXPECT_TRUE(b);
}

TEST_F(AuthTest, GuardTable) {
    const std::int64_t t = now();
    const std::string good = eq::auth::GenerateToken("alice", kKey, kIssuer, t).token;
    const std::string expired = eq::auth::GenerateToken("alice", kKey, kIssuer, t - 50000).token;
    const std::string wrongKey = eq::auth::GenerateToken("alice", "nope", kIssuer, t).token;
    // Both expired and wrongly signed: the table expects 20001, not 20002, so the signature is
    // judged before the expiry.
    const std::string expiredWrongKey =
        eq::auth::GenerateToken("alice", "nope", kIssuer, t - 50000).token;
    // body is the exact refusal expected, or the marker "alice" for a request that must get
    // through to the handler.
    struct Case {
        eq::http::Headers headers;
        std::string body;
    };
    auto refused = [](int code) {
        return "{\"code\":" + std::to_string(code) + ",\"msg\":\"登录超时\",\"data\":null}";
    };
    // A missing or empty token header gives 400, and a Bearer header does not replace it. Text
    // that does not verify gives 20001, an expired token 20002. The header's name matches in any
    // case.
    const std::vector<Case> cases = {
        {{}, refused(400)},
        {{{"token", ""}}, refused(400)},
        {{{"Authorization", "Bearer " + good}}, refused(400)},
        {{{"token", "garbage"}}, refused(20001)},
        {{{"token", wrongKey}}, refused(20001)},
        {{{"token", expiredWrongKey}}, refused(20001)},
        {{{"token", expired}}, refused(20002)},
        {{{"token", good}}, "alice"},
        {{{"Token", good}}, "alice"},
        {{{"TOKEN", good}}, "alice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto res = call("GET", "/authdata/userinfo", {}, c.headers);
        // Refusals by the guard also come with HTTP status 200; the code in the body tells them
        // apart.
        EXPECT_EQ(res.status, 200);
        if (c.body == "alice") {  // passed: the handler saw the token's user
            EXPECT_EQ(res.json()["data"]["username"], "alice") << res.body;
        } else {
            EXPECT_EQ(res.body, c.body);
        }
    }
}

TEST_F(AuthTest, LoginTokenUserInfoWithRoles) {
    for (const std::string path : {"/auth", "/manage/api/login"}) {
        auto res = call("POST", path, R"({"username":"alice","password":"pa55-word","id":0})");
        ASSERT_EQ(res.status, 200) << res.body;
        Json j = Json::parse(res.body);
        EXPECT_EQ(j["code"], 200);
        EXPECT_EQ(j["msg"], "ok");
        ASSERT_TRUE(j["data"]["token"].is_string());
        // The token is the whole of the data: nothing else about the account is sent at login.
        EXPECT_EQ(j["data"].size(), 1u);
        EXPECT_EQ(res.body.find("pa55"), std::string::npos);
    }
    const std::string token = login("alice", "pa55-word");
    auto res = call("GET", "/authdata/userinfo", {}, {{"token", token}});
    ASSERT_EQ(res.status, 200);
    Json j = Json::parse(res.body);
    EXPECT_EQ(j["code"], 200);
    EXPECT_EQ(j["msg"], "ok");
    const Json& d = j["data"];
    EXPECT_EQ(d["username"], "alice");
    EXPECT_EQ(d["empname"], "Alice A");
    EXPECT_EQ(d["pastureid"], 3);
    EXPECT_EQ(d["id"], 1);
    EXPECT_FALSE(d.contains("password"));
    // Alice has three rows in user_role, but role 3 is disabled and so left out.
    EXPECT_EQ(d["role"], Json::parse(R"([{"id":1,"name":"admin"},{"id":2,"name":"keeper"}])"));
    EXPECT_EQ(res.body.find("pbkdf2"), std::string::npos);

    // bob: no active role (his only role is disabled) -> null; NULL columns left out.
    res = call("GET", "/authdata/userinfo", {}, {{"token", login("bob", "bobpw")}});
    j = Json::parse(res.body);
    EXPECT_EQ(j["data"]["role"], nullptr);
    EXPECT_TRUE(j["data"].contains("role"));
    EXPECT_FALSE(j["data"].contains("empname"));

    // A user disabled after logging in: data null.
    const std::string carolToken = eq::auth::GenerateToken("carol").token;
    res = call("GET", "/authdata/userinfo", {}, {{"token", carolToken}});
    EXPECT_EQ(res.body, R"({"code":200,"msg":"ok","data":null})");

    res = call("POST", "/authdata/logout", "{}", {{"token", token}});
    EXPECT_EQ(res.body,
              R"({"code":200,"msg":"ok","data":{"name":"","avatar":"","introduction":""}})");
    // Logging out revokes nothing.
    res = call("GET", "/authdata/userinfo", {}, {{"token", token}});
    EXPECT_EQ(Json::parse(res.body)["data"]["username"], "alice");
}

TEST_F(AuthTest, RefusedLogins) {
    // One answer for a wrong password, an unknown name, a disabled account and empty or absent
    // fields, so the reply does not reveal which it was.
    const std::string refused = R"({"code":401,"msg":"用户名或密码错误","data":null})";
    for (const std::string body :
         {R"({"username":"alice","password":"wrong"})", R"({"username":"nobody","password":"x"})",
          R"({"username":"carol","password":"pa55-word"})", R"({"username":"","password":""})",
          R"({})"}) {
        SCOPED_TRACE(body);
        auto res = call("POST", "/auth", body);
        EXPECT_EQ(res.status, 401);
        EXPECT_EQ(res.body, refused);
    }
    // These bodies are not JSON, not an object, or hold a username that is no string. They get 400
    // and an empty body, whereas {} above is well formed and counts as a failed login.
    for (const std::string body : {"not json", R"({"username":5,"password":"x"})", "[1]", ""}) {
        SCOPED_TRACE(body);
        auto res = call("POST", "/auth", body);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.body, "");
    }
    // A Chinese account name logs in.
    EXPECT_FALSE(login("张三", "密码").empty());
}

TEST_F(AuthTest, FieldLengthsCountCharacters) {
    std::string name100, name101;
    // The character takes three bytes in UTF-8, so name100 is 300 bytes long; a limit counted in
    // bytes would refuse it.
    for (int i = 0; i < 100; ++i) name100 += "张";
    name101 = name100 + "张";
    // 100 characters pass validation (and the login is then refused).
    auto res = call("POST", "/auth", Json{{"username", name100}, {"password", "x"}}.dump());
    EXPECT_EQ(res.status, 401);

    const std::string pw101(101, 'p');
    res = call("POST", "/auth", Json{{"username", name101}, {"password", pw101}}.dump());
    EXPECT_EQ(res.status, 500);
    // Both faults come in one reply, username first. The username's entry repeats the value sent,
    // filled in below, while the password's Value stays empty.
    Json expected = Json::parse(R"({"code":500,"msg":"新增对象失败","data":[
        {"Message":"最长为100字符","Key":"username","Name":"username","Field":"","Tmpl":"",
         "Value":"","LimitValue":100},
        {"Message":"最长为100字符","Key":"password","Name":"password","Field":"","Tmpl":"",
         "Value":"","LimitValue":100}]})");
    expected["data"][0]["Value"] = name101;
    EXPECT_EQ(Json::parse(res.body), expected);
    EXPECT_EQ(res.body.find(pw101), std::string::npos);

    // With a valid username just the password is listed, so the array holds failing fields and no
    // entry for one that passed.
    res = call("POST", "/auth", Json{{"username", "alice"}, {"password", pw101}}.dump());
    EXPECT_EQ(Json::parse(res.body)["data"].size(), 1u);
    EXPECT_EQ(Json::parse(res.body)["data"][0]["Key"], "password");
}

}  // namespace
