// A thin owner of SQLite's C handles: every connection and statement in a std::unique_ptr, every call
// checked, every failure an exception that carries SQLite's message and extended result code. Values
// reach SQL only as bound parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvimo::usage::sqlite {

class Error : public std::runtime_error {
public:
    Error(const std::string& what, int extendedCode) : std::runtime_error(what), code_(extendedCode) {}
    int ExtendedCode() const { return code_; }
    int PrimaryCode() const { return code_ & 0xff; }
    // The file is damaged or is no database at all.
    bool IsCorrupt() const;
    bool IsFull() const;

private:
    int code_;
};

struct ConnectionCloser {
    void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const;
};

class Statement {
public:
    Statement(sqlite3* db, std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement)
        : db_(db), statement_(std::move(statement)) {}

    // Parameters are numbered from 1, as in SQL.
    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, std::string_view text);
    // Runs one step: true when a row is ready to read, false when the statement is done.
    bool Step();
    // Steps to the end, for statements that return no rows.
    void Run();
    // Makes the statement ready to run again, its bindings cleared.
    void Reset();

    std::int64_t Int64(int column) const;
    bool IsNull(int column) const;
    std::string Text(int column) const;

private:
    void Check(int rc, const char* what) const;

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
};

class Connection {
public:
    // Opens `path` with the sqlite3_open_v2 `flags` (SQLITE_OPEN_URI among them for a URI) through the
    // VFS named `vfs`, or the default one. Waits up to `busyMs` for a lock held by another connection.
    Connection(const std::string& path, int flags, const char* vfs = nullptr, int busyMs = 2000);

    void Execute(const char* sql);
    Statement Prepare(std::string_view sql);
    std::int64_t QueryInt64(const char* sql);
    // SQLite opens a file it may not write read-only even when asked for writing.
    bool IsReadOnly() const;
    sqlite3* Handle() const { return db_.get(); }

private:
    std::unique_ptr<sqlite3, ConnectionCloser> db_;
};

// BEGIN IMMEDIATE when made; ROLLBACK when it goes without Commit.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    Connection& connection_;
    bool open_ = true;
};

// Throws Error for a result code that is neither SQLITE_OK, SQLITE_ROW nor SQLITE_DONE.
void Check(sqlite3* db, int rc, const char* what);

} // namespace tarvimo::usage::sqlite
