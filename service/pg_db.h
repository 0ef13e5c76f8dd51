#pragma once
// A thin layer over libpq: a small pool of connections, statements with
// "?" placeholders sent as text parameters, results read as text.
#include <libpq-fe.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db_error.h"

namespace cn::service {

using PgParam = std::optional<std::string>;

class PgRows {
public:
    explicit PgRows(PGresult* r) : r_(r, PQclear) {}
    int size() const { return PQntuples(r_.get()); }
    std::string text(int row, int column) const { return PQgetvalue(r_.get(), row, column); }
    std::optional<std::string> optional_text(int row, int column) const {
        if (PQgetisnull(r_.get(), row, column)) return std::nullopt;
        return text(row, column);
    }
    std::int64_t integer(int row, int column) const;
    int affected() const;
    // Throws DbError unless the statement succeeded.
    void check() const;

private:
    std::unique_ptr<PGresult, decltype(&PQclear)> r_;
};

// One connection, leased from the pool for one unit of work. Failures throw
// DbError (the HTTP layer answers 500); a broken connection is reopened on
// its next lease.
class PgConnection {
public:
    explicit PgConnection(PGconn* c) : c_(c) {}
    ~PgConnection() { PQfinish(c_); }
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    PgRows run(std::string_view sql, const std::vector<PgParam>& params = {});
    bool healthy() const { return PQstatus(c_) == CONNECTION_OK; }
    const char* error() const { return PQerrorMessage(c_); }

private:
    PGconn* c_;
    // Numbered form of each "?" statement, prepared once per connection.
    std::vector<std::pair<std::string, std::string>> prepared_;
};

class PgPool {
public:
    static Result<std::unique_ptr<PgPool>> open(const std::string& url, int size);

    class Lease {
    public:
        Lease(PgPool& pool, std::unique_ptr<PgConnection> c) : pool_(pool), c_(std::move(c)) {}
        ~Lease() { pool_.give_back(std::move(c_)); }
        PgConnection* operator->() { return c_.get(); }
        PgConnection& operator*() { return *c_; }

    private:
        PgPool& pool_;
        std::unique_ptr<PgConnection> c_;
    };
    Lease lease();

private:
    PgPool(std::string url, int size) : url_(std::move(url)), size_(size) {}
    Result<std::unique_ptr<PgConnection>> connect() const;
    void give_back(std::unique_ptr<PgConnection> c);

    std::string url_;
    int size_;
    int open_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<PgConnection>> idle_;
};

// BEGIN on construction, ROLLBACK unless commit() was called.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& c) : c_(c) { c_.run("BEGIN"); }
    ~PgTransaction();
    void commit();

private:
    PgConnection& c_;
    bool done_ = false;
};

}  // namespace cn::service
