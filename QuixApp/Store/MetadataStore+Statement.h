#pragma once

// One prepared statement of the store's connection, finalized on every path.
// A prepare failure is StoreError unavailable; texts and blobs are bound as
// transient copies, and a text holding NUL is refused (SQLite's C interface
// would cut it there) with StoreError invalidRecord.

#include "Store/MetadataStore.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

class MetadataStore::Statement {
public:
    Statement(sqlite3* database, const char* sql)
    {
        if (sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr) != SQLITE_OK || !statement_) {
            sqlite3_finalize(statement_);
            throw StoreError::unavailable();
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& text(int index, std::string_view value)
    {
        if (value.find('\0') != std::string_view::npos)
            throw StoreError::invalidRecord();
        if (sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
            != SQLITE_OK)
            throw StoreError::unavailable();
        return *this;
    }
    Statement& blob(int index, std::string_view value)
    {
        // A zero-length blob is a blob, not NULL.
        static const char empty = 0;
        if (sqlite3_bind_blob64(statement_, index, value.empty() ? &empty : value.data(), value.size(),
                SQLITE_TRANSIENT)
            != SQLITE_OK)
            throw StoreError::unavailable();
        return *this;
    }
    Statement& integer(int index, std::int64_t value)
    {
        if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK)
            throw StoreError::unavailable();
        return *this;
    }

    // True for a row, false when done; any other result is unavailable.
    bool step()
    {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        throw StoreError::unavailable();
    }

    [[nodiscard]] bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    [[nodiscard]] std::int64_t length(int column) const { return sqlite3_column_bytes(statement_, column); }
    [[nodiscard]] std::int64_t integerAt(int column) const { return sqlite3_column_int64(statement_, column); }
    // The column's bytes (text or blob); none when NULL.
    [[nodiscard]] std::optional<std::string> bytesAt(int column) const
    {
        if (isNull(column))
            return std::nullopt;
        const void* data = sqlite3_column_blob(statement_, column);
        const int size = sqlite3_column_bytes(statement_, column);
        if (!data || size <= 0)
            return std::string();
        return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }

private:
    sqlite3_stmt* statement_ { nullptr };
};

} // namespace quix::app
