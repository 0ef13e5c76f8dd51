// The PostgreSQL password reaches the service through a file or the
// environment (libpq's own PGPASSWORD and PGPASSFILE too), never through the
// command line, and no message of the service repeats it, even when libpq
// quotes a malformed URL back. The test cluster asks cn_password_user for
// its password; every row starts the real executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "database_source.h"
#include "postgres_url.h"
#include "service_harness.h"
#include "service_options.h"

using cn::service::testing::cluster_exec;
using cn::service::testing::postgres_cluster_url;
using cn::service::testing::ServiceProcess;
namespace fs = std::filesystem;

namespace {

std::string random_word() {
    std::random_device rd;
    return std::to_string(rd()) + std::to_string(rd());
}

std::string cmdline_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Variables set for one child's start, put back after.
class Environment {
public:
    ~Environment() {
        for (const auto& name : names_) unsetenv(name.c_str());
    }
    void set(const std::string& name, const std::string& value) {
        setenv(name.c_str(), value.c_str(), 1);
        names_.push_back(name);
    }

private:
    std::vector<std::string> names_;
};

// A role with a password and a database of its own on the test cluster.
class PasswordRole {
public:
    PasswordRole() : password_("pw-" + random_word()), db_("cn_pw_" + random_word()) {
        cluster_exec("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'cn_password_user') THEN "
                     "CREATE ROLE cn_password_user LOGIN; END IF; END $$");
        cluster_exec("ALTER ROLE cn_password_user PASSWORD '" + password_ + "'");
        cluster_exec("CREATE DATABASE " + db_ + " OWNER cn_password_user");
        std::string base = postgres_cluster_url();  // postgresql://postgres@HOST:PORT/postgres
        auto at = base.find('@');
        server_ = base.substr(at + 1, base.rfind('/') - at - 1);
    }
    ~PasswordRole() {
        try {
            cluster_exec("DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    const std::string& password() const { return password_; }
    std::string url_with(const std::string& password) const {
        return "postgresql://cn_password_user:" + password + "@" + server_ + "/" + db_;
    }
    std::string url_without_password() const { return "postgresql://cn_password_user@" + server_ + "/" + db_; }

private:
    std::string password_;
    std::string db_;
    std::string server_;
};

class DbUrl : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cn-db-url-test-" + random_word());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> all{"--port", "0", "--code-key", (dir_ / "code-key").string()};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    fs::path dir_;
};

struct Way {
    const char* name;
    // Arguments for the service; sets the environment and writes files.
    std::function<std::vector<std::string>(const PasswordRole&, const fs::path&, Environment&)> give;
};

TEST_F(DbUrl, ThePasswordComesFromAFileOrTheEnvironmentAndNeverShows) {
    PasswordRole role;
    const Way ways[] = {
        {"--db-file",
         [](const PasswordRole& r, const fs::path& dir, Environment&) {
             write_file(dir / "db-url", "\n  " + r.url_with(r.password()) + "  \n", 0600);
             return std::vector<std::string>{"--db-file", (dir / "db-url").string()};
         }},
        {"CN_DATABASE_URL",
         [](const PasswordRole& r, const fs::path&, Environment& env) {
             env.set("CN_DATABASE_URL", r.url_with(r.password()));
             return std::vector<std::string>{};
         }},
        {"PGPASSWORD",
         [](const PasswordRole& r, const fs::path&, Environment& env) {
             env.set("PGPASSWORD", r.password());
             return std::vector<std::string>{"--db", r.url_without_password()};
         }},
        {"PGPASSFILE",
         [](const PasswordRole& r, const fs::path& dir, Environment& env) {
             write_file(dir / "pgpass", "*:*:*:cn_password_user:" + r.password() + "\n", 0600);
             env.set("PGPASSFILE", (dir / "pgpass").string());
             return std::vector<std::string>{"--db", r.url_without_password()};
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Environment env;
        ServiceProcess service(CN_ACCOUNT_SERVICE_EXE, args(way.give(role, dir_, env)));
        EXPECT_GT(service.port(), 0);
        EXPECT_EQ(cmdline_of(service.pid()).find(role.password()), std::string::npos);
        EXPECT_EQ(service.stop(), 0);
        EXPECT_EQ(service.log().find(role.password()), std::string::npos);
        EXPECT_EQ(service.stderr_text().find(role.password()), std::string::npos);
    }
}

// Without this the rows above would pass on a cluster that trusts everyone.
TEST_F(DbUrl, AWrongPasswordIsRefusedByTheCluster) {
    PasswordRole role;
    Environment env;
    env.set("PGPASSWORD", "not-" + role.password());
    ServiceProcess service(CN_ACCOUNT_SERVICE_EXE, args({"--db", role.url_without_password()}));
    EXPECT_EQ(service.finish(), 1);
    std::string err = service.stderr_text();
    EXPECT_NE(err.find("password authentication failed"), std::string::npos) << err;
    EXPECT_EQ(err.find(role.password()), std::string::npos) << err;
}

TEST_F(DbUrl, MalformedUrlsAreRefusedWithoutTheirPassword) {
    const std::string secret = "Sekr" + random_word();
    struct Row {
        const char* name;
        std::string url;
    };
    const Row rows[] = {
        {"unclosed IPv6 bracket", "postgresql://u:" + secret + "@[::1/db"},
        {"bad escape in the password", "postgresql://u:" + secret + "%zz@127.0.0.1:1/db"},
        {"bad escape in a password parameter", "postgresql://u@127.0.0.1:1/db?password=" + secret + "%zz"},
        {"password parameter and a broken one", "postgresql://u@127.0.0.1:1/db?password=" + secret + "&sslmode"},
        {"escaped password and a bad port",
         "postgresql://u:%53" + secret.substr(1) + "@127.0.0.1:notaport/db"},
    };
    for (const Row& row : rows) {
        for (const char* way : {"--db-file", "CN_DATABASE_URL"}) {
            SCOPED_TRACE(std::string(row.name) + " through " + way);
            Environment env;
            std::vector<std::string> more;
            if (std::string(way) == "--db-file") {
                write_file(dir_ / "db-url", row.url + "\n", 0600);
                more = {"--db-file", (dir_ / "db-url").string()};
            } else {
                env.set("CN_DATABASE_URL", row.url);
            }
            ServiceProcess service(CN_ACCOUNT_SERVICE_EXE, args(more));
            EXPECT_EQ(service.finish(), 1);
            std::string err = service.stderr_text();
            EXPECT_NE(err.find("cannot connect to PostgreSQL"), std::string::npos) << err;
            EXPECT_EQ(err.find(secret), std::string::npos) << err;
            EXPECT_EQ(err.find(secret.substr(1)), std::string::npos) << err;
        }
    }
}

TEST_F(DbUrl, APasswordOnTheCommandLineIsRefusedUnshown) {
    const std::string secret = "Sekr" + random_word();
    for (const std::string& url : {"postgresql://u:" + secret + "@127.0.0.1/db",
                                   "postgres://u@127.0.0.1/db?sslmode=disable&password=" + secret}) {
        SCOPED_TRACE(url);
        ServiceProcess service(CN_ACCOUNT_SERVICE_EXE, args({"--db", url}));
        EXPECT_EQ(service.finish(), 2);
        std::string err = service.stderr_text();
        EXPECT_NE(err.find("--db holds a password"), std::string::npos) << err;
        EXPECT_EQ(err.find(secret), std::string::npos) << err;
    }
}

struct FileCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error;  // part of the refusal; empty: accepted
};

TEST_F(DbUrl, TheUrlFileIsTheOwnersAloneAndHoldsAUrl) {
    const std::string url = "postgresql://u:p@127.0.0.1/db";
    const FileCase cases[] = {
        {"0600 with blank lines around", [&](const fs::path& f) { write_file(f, "\n\n " + url + "\r\n\n", 0600); }, ""},
        {"0400", [&](const fs::path& f) { write_file(f, url, 0400); }, ""},
        {"readable by the group", [&](const fs::path& f) { write_file(f, url, 0640); }, "other accounts"},
        {"readable by all", [&](const fs::path& f) { write_file(f, url, 0644); }, "other accounts"},
        {"a symlink", [&](const fs::path& f) {
             write_file(f.string() + ".real", url, 0600);
             fs::create_symlink(f.string() + ".real", f);
         }, "cannot open"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); chmod(f.c_str(), 0700); }, "not a regular file"},
        {"a FIFO", [](const fs::path& f) { mkfifo(f.c_str(), 0600); }, "not a regular file"},
        {"empty", [](const fs::path& f) { write_file(f, "\n \n", 0600); }, "is empty"},
        {"too large", [&](const fs::path& f) { write_file(f, url + std::string(5000, ' '), 0600); }, "larger"},
        {"missing", [](const fs::path&) {}, "cannot open"},
        {"not a URL", [](const fs::path& f) { write_file(f, "host=x password=p", 0600); }, "wants a postgresql:// URL"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir_ / ("url-" + random_word());
        c.make(file);
        cn::service::ServiceOptions options;
        options.db_file = file.string();
        auto db = cn::service::database_from(options, std::nullopt);
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(db) << db.error();
            EXPECT_EQ(db.value(), url);
        } else {
            ASSERT_FALSE(db);
            EXPECT_NE(db.error().find(c.error), std::string::npos) << db.error();
            EXPECT_EQ(db.error().find("u:p@"), std::string::npos) << db.error();
        }
    }
}

TEST(DatabaseSource, CommandLineThenFileThenEnvironmentThenDefault) {
    cn::service::ServiceOptions options;
    EXPECT_EQ(cn::service::database_from(options, std::nullopt).value(), "cn-account-service.sqlite3");
    EXPECT_EQ(cn::service::database_from(options, "postgresql://h/db").value(), "postgresql://h/db");
    EXPECT_FALSE(cn::service::database_from(options, "/tmp/x.sqlite3"));
    auto given = cn::service::parse_service_options({"--db", "postgresql://u@h/db"});
    ASSERT_TRUE(given) << given.error();
    EXPECT_EQ(cn::service::database_from(given.value(), "postgresql://other/db").value(), "postgresql://u@h/db");
    EXPECT_FALSE(cn::service::parse_service_options({"--db", "x.sqlite3", "--db-file", "f"}));
}

TEST(PostgresUrl, SecretsAreFoundAsLibpqReadsThemAndBlackedOut) {
    struct Row {
        const char* url;
        std::vector<std::string> secrets;
    };
    const Row rows[] = {
        {"postgresql://u:pw@h/db", {"pw"}},
        {"postgres://u:p%40w@h/db", {"p%40w", "p@w"}},
        {"postgresql://u@h/db", {}},
        {"postgresql://h/db?user=u&password=x%2fy&sslmode=require", {"x%2fy", "x/y"}},
        {"postgresql://h/db?pass%77ord=z", {"z"}},
        // libpq ends user information at the first '/', so no password here.
        {"postgresql://h/u:p@x", {}},
        {"postgresql://u:@h/db", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(cn::service::postgres_url_secrets(row.url), row.secrets);
        EXPECT_EQ(cn::service::postgres_url_has_password(row.url), !row.secrets.empty());
    }
    EXPECT_EQ(cn::service::without_secrets("bad \"p%40w\" and p@w, p@wp@w", {"p%40w", "p@w"}),
              "bad \"***\" and ***, ******");
}

}  // namespace
