#include "Sqlite.h"

#include <sqlite3.h>

#include <limits>

namespace tarvimo::usage::sqlite {

bool Error::IsCorrupt() const {
    return PrimaryCode() == SQLITE_CORRUPT || PrimaryCode() == SQLITE_NOTADB;
}

bool Error::IsFull() const {
    return PrimaryCode() == SQLITE_FULL;
}

void ConnectionCloser::operator()(sqlite3* db) const {
    // Statements are finalized before their connection goes, so close cannot be kept busy.
    static_cast<void>(sqlite3_close_v2(db));
}

void StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    // finalize repeats the last step's error, which that step has already reported.
    static_cast<void>(sqlite3_finalize(statement));
}

void Check(sqlite3* db, int rc, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return;
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw Error(std::string(what) + ": " + message, (extended & 0xff) == (rc & 0xff) ? extended : rc);
}

Statement& Statement::Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(statement_.get(), index, value), "bind");
    return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw Error("bind: text too long", SQLITE_TOOBIG);
    Check(sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT),
          "bind");
    return *this;
}

bool Statement::Step() {
    const int rc = sqlite3_step(statement_.get());
    Check(rc, "step");
    return rc == SQLITE_ROW;
}

void Statement::Run() {
    while (Step()) {
    }
}

void Statement::Reset() {
    // reset repeats the last step's error, which that step has already reported.
    static_cast<void>(sqlite3_reset(statement_.get()));
    Check(sqlite3_clear_bindings(statement_.get()), "clear bindings");
}

std::int64_t Statement::Int64(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::string Statement::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_.get(), column);
    const int size = sqlite3_column_bytes(statement_.get(), column);
    if (text == nullptr)
        return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

void Statement::Check(int rc, const char* what) const {
    sqlite::Check(db_, rc, what);
}

Connection::Connection(const std::string& path, int flags, const char* vfs, int busyMs) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, vfs);
    // A handle comes back even when the open failed; it carries the message and must be closed.
    db_.reset(raw);
    if (raw == nullptr)
        throw Error("open: out of memory", SQLITE_NOMEM);
    sqlite::Check(raw, rc, "open");
    sqlite::Check(raw, sqlite3_extended_result_codes(raw, 1), "extended result codes");
    sqlite::Check(raw, sqlite3_busy_timeout(raw, busyMs), "busy timeout");
}

void Connection::Execute(const char* sql) {
    sqlite::Check(db_.get(), sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr), sql);
}

Statement Connection::Prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> owned(raw);
    sqlite::Check(db_.get(), rc, "prepare");
    if (owned == nullptr)
        throw Error("prepare: empty statement", SQLITE_MISUSE);
    return Statement(db_.get(), std::move(owned));
}

std::int64_t Connection::QueryInt64(const char* sql) {
    Statement statement = Prepare(sql);
    if (!statement.Step())
        throw Error(std::string(sql) + ": no row", SQLITE_ERROR);
    return statement.Int64(0);
}

bool Connection::IsReadOnly() const {
    return sqlite3_db_readonly(db_.get(), "main") != 0;
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.Execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (open_)
        // A failed statement may have ended the transaction already; nothing more to undo then.
        static_cast<void>(sqlite3_exec(connection_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr));
}

void Transaction::Commit() {
    connection_.Execute("COMMIT");
    open_ = false;
}

} // namespace tarvimo::usage::sqlite
