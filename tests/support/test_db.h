#pragma once
// A private database per test program on the MariaDB that scripts/test starts.
// The server is found through EQ_TEST_DB_HOST, EQ_TEST_DB_PORT, EQ_TEST_DB_USER,
// EQ_TEST_DB_PASSWORD (and EQ_TEST_DB_SOCKET).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eq::test {

struct DbServer final {
    std::string host;
    unsigned port = 0;
    std::string user;
    std::string password;
    std::string socket;
};

// The server of this test run; throws when scripts/test did not set it up.
const DbServer& dbServer();

// Folder of the source tree and of the build tree.
std::string sourceDir();
std::string binaryDir();
// The folder for temporary files: $TMPDIR (scripts/test points it into its own folder, which
// goes when the run ends), else /tmp.
std::string tempDir();

using TextCell = std::optional<std::string>;
using TextTable = std::vector<std::vector<TextCell>>;

// Creates (drops first) the database `name` followed by "_" and the process id, loads db/schema.sql
// and then each extra SQL file (paths relative to the source tree); drops it again on destruction.
class TestDatabase final {
public:
    explicit TestDatabase(std::string name, std::vector<std::string> extraSqlFiles = {},
                          bool loadSchema = true);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    // "user:pass@tcp(host:port)/name?charset=utf8mb4"
    std::string dsn() const;

    // Runs one or more statements separated by ";" and discards their results.
    void exec(std::string_view sql) const;
    void execFile(const std::string& pathInSourceTree) const;
    // Rows of one query as text (NULL as nullopt).
    TextTable query(std::string_view sql) const;
    // The first column of the first row ("" when there is none, "NULL" for NULL).
    std::string scalar(std::string_view sql) const;

    // Makes this database the one the service's code reaches through both of its handles, opened
    // as start-up opens them (parseTime, local time); the destructor takes them out again.
    void installHandles();

private:
    std::string name_;
    bool installed_ = false;
};

}  // namespace eq::test
