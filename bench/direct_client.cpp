// The database's own limit for the benchmark cases: per request, exactly the statements the
// service sends to MariaDB for that request, as prepared statements kept per connection, from
// as many threads as there are connections (at most the service's pool size).
//
//   eq_bench_direct --host H --port P --user U --password W --database D
//                   --case read-map|read-light|read-list|post|booking
//                   --connections N --seconds S
//
// Prints one line: EQRESULT requests=.. seconds=.. rps=.. p50_us=.. p99_us=.. errors=..
#include <sys/resource.h>
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPoolSize = 20;       // the service's database pool
constexpr int kPastureId = 7;       // the pasture the paged read asks for
constexpr int kPageSize = 20;       // page 3 of 20 rows: row offset 40
constexpr int kRowOffset = 40;
// Parts are numbered from 1: the part number computed in `request` runs from 1 to this value.
constexpr int kPartCount = 100000;  // rows of `parts`

struct Options final {
    std::string host = "127.0.0.1";
    unsigned port = 3306;
    std::string user;
    std::string password;
    std::string database = "bench";
    std::string benchCase = "read-map";
    int connections = 1;
    double seconds = 15;
};

// Runs even when connecting failed: a handle from `mysql_init` has to be closed whether or not it
// ever reached a server.
struct MysqlCloser final {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
struct StmtCloser final {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlCloser>;
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

MysqlPtr connect(const Options& o) {
    MysqlPtr m(mysql_init(nullptr));
    if (!m) throw std::runtime_error("mysql_init failed");
    // Set before `mysql_real_connect`, because the character set option is applied while the
    // connection is being made.
    mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m.get(), o.host.c_str(), o.user.c_str(), o.password.c_str(),
                            o.database.c_str(), o.port, nullptr, 0)) {
        throw std::runtime_error(std::string("connect: ") + mysql_error(m.get()));
    }
    return m;
}

// For statements without parameters. A result set, if there is one, is read and dropped, since the
// connection accepts no further command while rows are pending.
void query(MYSQL* m, const char* sql) {
    if (mysql_query(m, sql) != 0) throw std::runtime_error(std::string(sql) + ": " + mysql_error(m));
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
}

// The named SQL text, read from the catalogue so that both sides run the same text.
std::string namedSql(MYSQL* m, const std::string& name) {
    std::string sql = "SELECT sqlstr FROM apisql WHERE sqlname = '" + name + "' AND ENABLE > 0";
    if (mysql_query(m, sql.c_str()) != 0) throw std::runtime_error(mysql_error(m));
    MYSQL_RES* r = mysql_store_result(m);
    MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
    // Copied before the result is freed, as `row` points into it. A missing row, a disabled entry
    // and a NULL text all end up empty here and so raise the same error.
    std::string text = row && row[0] ? row[0] : "";
    if (r) mysql_free_result(r);
    if (text.empty()) throw std::runtime_error("no named SQL " + name);
    return text;
}

// One prepared statement with text arguments; results are fetched whole as text.
class Statement final {
public:
    // Prepares once and sets up the result binds for later runs. If preparing fails, the throw
    // still closes the handle, because `stmt_` is already constructed.
    Statement(MYSQL* m, const std::string& sql) : stmt_(mysql_stmt_init(m)) {
        if (!stmt_ || mysql_stmt_prepare(stmt_.get(), sql.data(), sql.size()) != 0) {
            throw std::runtime_error("prepare: " + std::string(mysql_error(m)));
        }
        params_.resize(mysql_stmt_param_count(stmt_.get()));
        lengths_.resize(params_.size());
        // Null metadata means the statement returns no rows; `results_` then stays empty and `run`
        // skips fetching.
        if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_.get())) {
            unsigned n = mysql_num_fields(meta);
            mysql_free_result(meta);
            results_.resize(n);
            // The binds keep raw pointers into these vectors, so none of them may be resized after
            // the constructor. A longer value is cut at 512 bytes, which `run` still counts as a
            // row.
            buffers_.assign(n, std::vector<char>(512));
            resultLengths_.resize(n);
            nulls_.resize(n);
            for (unsigned i = 0; i < n; ++i) {
                results_[i].buffer_type = MYSQL_TYPE_STRING;
                results_[i].buffer = buffers_[i].data();
                results_[i].buffer_length = buffers_[i].size();
                results_[i].length = &resultLengths_[i];
                results_[i].is_null = &nulls_[i];
            }
        }
    }

    // Executes with the given text arguments; returns the number of rows read.
    std::size_t run(const std::vector<std::string>& args) {
        // `args` must hold at least one entry per placeholder, in placeholder order. The binds
        // point straight into the strings, so these have to live until the execute returns; the
        // server converts the text to each column's type.
        for (std::size_t i = 0; i < params_.size(); ++i) {
            params_[i] = MYSQL_BIND{};
            params_[i].buffer_type = MYSQL_TYPE_STRING;
            params_[i].buffer = const_cast<char*>(args[i].data());
            params_[i].buffer_length = args[i].size();
            lengths_[i] = args[i].size();
            params_[i].length = &lengths_[i];
        }
        if (!params_.empty() && mysql_stmt_bind_param(stmt_.get(), params_.data())) fail();
        if (mysql_stmt_execute(stmt_.get()) != 0) fail();
        std::size_t rows = 0;
        if (!results_.empty()) {
            if (mysql_stmt_bind_result(stmt_.get(), results_.data())) fail();
            int rc;
            while ((rc = mysql_stmt_fetch(stmt_.get())) == 0 || rc == MYSQL_DATA_TRUNCATED) ++rows;
            // The loop ends on 1 for an error or on MYSQL_NO_DATA after the last row; only the
            // former is a failure. Reading to the end leaves the connection free for the next
            // statement.
            if (rc == 1) fail();
            mysql_stmt_free_result(stmt_.get());
        }
        return rows;
    }

    // Valid only until this statement is executed again, so a caller reads it right after `run`.
    std::uint64_t insertId() const { return mysql_stmt_insert_id(stmt_.get()); }

private:
    [[noreturn]] void fail() { throw std::runtime_error(mysql_stmt_error(stmt_.get())); }

    StmtPtr stmt_;
    std::vector<MYSQL_BIND> params_;
    std::vector<unsigned long> lengths_;
    std::vector<MYSQL_BIND> results_;
    std::vector<std::vector<char>> buffers_;
    std::vector<unsigned long> resultLengths_;
    std::vector<my_bool> nulls_;
};

// One connection with the statements of one case.
class Worker final {
public:
    // Each worker starts 10007 numbers after the one before it: index 1 starts at 10007, index 2
    // at 20014. Their first requests therefore touch different parts instead of queueing on the
    // same row locks.
    Worker(const Options& o, int index) : m_(connect(o)), case_(o.benchCase), n_(index * 10007) {
        if (case_ == "read-map" || case_ == "read-light" || case_ == "read-list") {
            std::string page =
                namedSql(m_.get(), case_ == "read-light" ? "benchPartsLight" : "benchPartsPage");
            // The count wraps the page's own SQL as a subquery, without the limit, so it covers
            // the whole match and takes the same single argument.
            count_ = std::make_unique<Statement>(
                m_.get(), "SELECT COUNT(*) as count FROM (" + page + ") a");
            // The page clause of the map and of the list form read in a transaction.
            char clause[64];
            // The two clauses differ only in their blanks; the rows they select are the same.
            if (case_ != "read-list") {
                std::snprintf(clause, sizeof clause, "  limit %d  offset %d", kPageSize, kRowOffset);
            } else {
                std::snprintf(clause, sizeof clause, " limit %d offset %d", kPageSize, kRowOffset);
            }
            page_ = std::make_unique<Statement>(m_.get(), page + clause);
        } else if (case_ == "post") {
            write_ = std::make_unique<Statement>(m_.get(), namedSql(m_.get(), "benchPartStock"));
        } else if (case_ == "booking") {
            head_ = std::make_unique<Statement>(m_.get(), namedSql(m_.get(), "benchStockinHead"));
            line_ = std::make_unique<Statement>(m_.get(), namedSql(m_.get(), "benchStockinLine"));
        } else {
            throw std::runtime_error("unknown case " + case_);
        }
    }

    void request() {
        ++n_;
        const std::string pasture = std::to_string(kPastureId);
        // 7919 shares no factor with 100000, so consecutive numbers spread over the table and
        // return to a part only after 100000 steps. Worker 1's first request has n_ = 10008: 10008
        // * 7919 = 79253352, remainder 53352, part 53353.
        const std::string part = std::to_string(n_ * 7919 % kPartCount + 1);
        if (case_ == "read-map" || case_ == "read-light") {
            // Count and page run on pooled connections, outside the request's transaction.
            count_->run({pasture});
            page_->run({pasture});
        } else if (case_ == "read-list") {
            query(m_.get(), "START TRANSACTION");
            count_->run({pasture});
            page_->run({pasture});
            query(m_.get(), "COMMIT");
        } else if (case_ == "post") {
            query(m_.get(), "START TRANSACTION");
            write_->run({"1", part});
            query(m_.get(), "COMMIT");
        } else {
            query(m_.get(), "START TRANSACTION");
            head_->run({std::to_string(kPastureId), "RK-direct-" + std::to_string(n_),
                        "2024-05-01", "bench"});
            // Both lines refer to the head row through this id, so the head has to be inserted
            // first.
            const std::string headId = std::to_string(head_->insertId());
            line_->run({headId, part, "2", "12.50"});
            // Another modulus gives the second line its own part, between 1 and 99991: for n_ =
            // 10008 the remainder is 60480, so part 60481 beside 53353 on the first line.
            line_->run({headId, std::to_string(n_ * 7919 % 99991 + 1), "5", "3.20"});
            query(m_.get(), "COMMIT");
        }
    }

    // The result is ignored on purpose: this runs inside a thread's catch block, where another
    // exception would terminate the process. On a lost connection the next request reports the
    // error anyway.
    void rollback() { mysql_query(m_.get(), "ROLLBACK"); }

private:
    // Declared before the statements, so it is destroyed after them and they close while the
    // connection still exists.
    MysqlPtr m_;
    std::string case_;
    long long n_;
    std::unique_ptr<Statement> count_, page_, write_, head_, line_;
};

struct ThreadResult final {
    // Successful requests only; 32 bits of microseconds cover about 71 minutes per request.
    std::vector<std::uint32_t> micros;
    long long errors = 0;
    std::string firstError;
};

// Arguments are read as flag and value pairs; a repeated flag keeps its last value. Malformed
// numbers throw from the conversion and end in main's handler.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--host") o.host = v;
        else if (k == "--port") o.port = static_cast<unsigned>(std::stoul(v));
        else if (k == "--user") o.user = v;
        else if (k == "--password") o.password = v;
        else if (k == "--database") o.database = v;
        else if (k == "--case") o.benchCase = v;
        else if (k == "--connections") o.connections = std::stoi(v);
        else if (k == "--seconds") o.seconds = std::stod(v);
        else throw std::runtime_error("unknown option " + k);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) try {
    const Options o = parse(argc, argv);
    // Has to run before any thread exists, because the library's global setup is not thread-safe.
    if (mysql_library_init(0, nullptr, nullptr)) throw std::runtime_error("mysql_library_init");
    // 0 connections become 1, and 50 become 20.
    const int threads = std::clamp(o.connections, 1, kPoolSize);

    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < threads; ++i) workers.push_back(std::make_unique<Worker>(o, i + 1));
    // Runs on the main thread before the clock starts. An error here ends the program instead of
    // being counted.
    for (auto& w : workers) w->request();  // warm-up: first executions, buffer pool

    // Sized before the threads start, so their references stay valid. Each thread writes only its
    // own element and main reads after the joins, so no lock is needed.
    std::vector<ThreadResult> results(threads);
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    const auto start = Clock::now();
    for (int i = 0; i < threads; ++i) {
        // `i` is captured by value because the loop goes on changing it while the thread starts.
        pool.emplace_back([&, i] {
            mysql_thread_init();
            ThreadResult& r = results[i];
            // Room for 1048576 samples, 4 MiB per thread, keeps reallocation out of the measured
            // loop.
            r.micros.reserve(1 << 20);
            // Relaxed order is enough: the flag publishes no other data, and the joins make the
            // results visible.
            while (!stop.load(std::memory_order_relaxed)) {
                const auto t0 = Clock::now();
                try {
                    workers[i]->request();
                    r.micros.push_back(static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0)
                            .count()));
                } catch (const std::exception& e) {
                    if (r.errors++ == 0) r.firstError = e.what();
                    // Without this, the next START TRANSACTION would implicitly commit the
                    // half-finished request.
                    workers[i]->rollback();
                }
            }
            mysql_thread_end();
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    stop = true;
    for (auto& t : pool) t.join();
    // Taken after the joins, so requests still in flight at the stop count in both the total and
    // the time.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<std::uint32_t> all;
    long long errors = 0;
    for (auto& r : results) {
        all.insert(all.end(), r.micros.begin(), r.micros.end());
        errors += r.errors;
        if (!r.firstError.empty()) std::fprintf(stderr, "error: %s\n", r.firstError.c_str());
    }
    std::sort(all.begin(), all.end());
    // Needs `all` sorted. With 150 samples, p99 takes index 148 (148.5 cut down); the `min` keeps
    // p = 100 on the last element.
    auto pct = [&](double p) -> std::uint32_t {
        if (all.empty()) return 0;
        return all[std::min(all.size() - 1, static_cast<std::size_t>(p / 100.0 * all.size()))];
    };
    // The client's own CPU (user + system) over the whole run, to set beside the service's.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // `requests` leaves out failed ones, which appear under `errors`. The two HTTP fields are
    // fixed at 0, as this client speaks no HTTP.
    std::printf(
        "EQRESULT requests=%zu seconds=%.3f rps=%.1f p50_us=%u p99_us=%u errors=%lld non2xx=0 "
        "appfail=0 threads=%d cpu_s=%.3f\n",
        all.size(), seconds, all.size() / seconds, pct(50), pct(99), errors, threads, cpu);
    // The connections must be closed before the library shuts down, so this cannot be left to the
    // vector's destructor.
    workers.clear();
    mysql_library_end();
    return 0;
} catch (const std::exception& e) {
    // Catches what the main thread throws; the worker threads handle request errors themselves.
    // The locals are already destroyed here, so the connections are closed.
    std::fprintf(stderr, "eq_bench_direct: %s\n", e.what());
    return 1;
}
