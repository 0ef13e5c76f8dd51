#include "pg_db.h"

#include <charconv>
#include <cstdlib>

#include "postgres_url.h"

namespace cn::service {

namespace {
// "?" to "$1", "$2", ... (the shared statements hold no "?" in literals).
std::string numbered(std::string_view sql) {
    std::string out;
    int n = 0;
    for (char c : sql) {
        if (c == '?')
            out += "$" + std::to_string(++n);
        else
            out += c;
    }
    return out;
}
}  // namespace

std::int64_t PgRows::integer(int row, int column) const {
    const char* p = PQgetvalue(r_.get(), row, column);
    std::int64_t v = 0;
    std::from_chars(p, p + PQgetlength(r_.get(), row, column), v);
    return v;
}

int PgRows::affected() const {
    const char* n = PQcmdTuples(r_.get());
    return n && *n ? std::atoi(n) : 0;
}

namespace {
// libpq's messages span lines; errors here are one line each.
std::string pg_message(const char* text) {
    std::string m;
    for (const char* p = text ? text : ""; *p; ++p) {
        bool space = *p == '\n' || *p == '\t' || *p == '\r' || *p == ' ';
        if (!space)
            m += *p;
        else if (!m.empty() && m.back() != ' ')
            m += ' ';
    }
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m;
}
}  // namespace

PgRows PgConnection::run(std::string_view sql, const std::vector<PgParam>& params) {
    if (params.empty()) {
        PgRows rows(PQexec(c_, std::string(sql).c_str()));
        rows.check();
        return rows;
    }
    std::string name;
    for (const auto& [text, statement] : prepared_)
        if (text == sql) name = statement;
    if (name.empty()) {
        name = "s" + std::to_string(prepared_.size());
        PgRows made(PQprepare(c_, name.c_str(), numbered(sql).c_str(), 0, nullptr));
        made.check();
        prepared_.emplace_back(std::string(sql), name);
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    PgRows rows(PQexecPrepared(c_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
    rows.check();
    return rows;
}

void PgRows::check() const {
    auto status = PQresultStatus(r_.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw DbError("postgresql: " + pg_message(r_ ? PQresultErrorMessage(r_.get()) : "no result"));
}

Result<std::unique_ptr<PgPool>> PgPool::open(const std::string& url, int size) {
    std::unique_ptr<PgPool> pool(new PgPool(url, size < 1 ? 1 : size));
    auto first = pool->connect();
    if (!first) return Error{first.error()};
    pool->idle_.push_back(std::move(first).value());
    pool->open_ = 1;
    return pool;
}

Result<std::unique_ptr<PgConnection>> PgPool::connect() const {
    auto c = std::make_unique<PgConnection>(PQconnectdb(url_.c_str()));
    // libpq quotes the malformed part of a URL, which may be the password.
    if (!c->healthy())
        return Error{"cannot connect to PostgreSQL: " + without_secrets(pg_message(c->error()), postgres_url_secrets(url_))};
    return c;
}

PgPool::Lease PgPool::lease() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            if (c->healthy()) return Lease(*this, std::move(c));
            --open_;
            continue;
        }
        if (open_ < size_) {
            ++open_;
            lock.unlock();
            auto c = connect();
            if (!c) {
                lock.lock();
                --open_;
                cv_.notify_one();
                throw DbError(c.error());
            }
            return Lease(*this, std::move(c).value());
        }
        cv_.wait(lock);
    }
}

void PgPool::give_back(std::unique_ptr<PgConnection> c) {
    {
        std::lock_guard lock(mutex_);
        if (c && c->healthy())
            idle_.push_back(std::move(c));
        else
            --open_;
    }
    cv_.notify_one();
}

PgTransaction::~PgTransaction() {
    if (done_) return;
    try {
        c_.run("ROLLBACK");
    } catch (const DbError&) {
    }
}

void PgTransaction::commit() {
    c_.run("COMMIT");
    done_ = true;
}

}  // namespace cn::service
