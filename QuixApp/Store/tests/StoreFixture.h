#pragma once

// A store on a real desktop.sqlite in a fresh temporary state folder, with a
// clock the test moves by hand, and a second connection for writing behind
// the store's back (what another instance or a damaged file would leave).

#include "Store/MetadataStore.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quix::app::test {

// Runs `statement` and expects a StoreError of the case.
#define EXPECT_STORE_ERROR(statement, errorCase)                                                                  \
    do {                                                                                                          \
        try {                                                                                                     \
            statement;                                                                                            \
            ADD_FAILURE() << "expected StoreError " #errorCase;                                                   \
        } catch (const ::quix::app::StoreError& storeError) {                                                     \
            EXPECT_EQ(storeError.kind, ::quix::app::StoreError::Case::errorCase) << storeError.message;           \
        }                                                                                                         \
    } while (false)

class StoreFixture : public ::testing::Test {
protected:
    StoreFixture()
        : root(temp.path() / "state")
        , url(root / "desktop.sqlite")
    {
    }

    MetadataStore& store()
    {
        if (!store_)
            store_ = makeStore();
        return *store_;
    }

    std::unique_ptr<MetadataStore> makeStore(std::optional<std::string> owner = std::nullopt)
    {
        MetadataStore::Options options;
        options.clock = [this] { return now; };
        options.publicationOwner = std::move(owner);
        return std::make_unique<MetadataStore>(url, std::move(options));
    }

    // Writes a row directly, as another instance or a damaged file would.
    void putRow(const std::string& kind, const std::string& id, const std::string& value, std::int64_t revision)
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(url.c_str(), &handle), SQLITE_OK);
        sqlite3_busy_timeout(handle, 3000);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(handle, "INSERT OR REPLACE INTO records VALUES(?,?,?,?)", -1, &statement, nullptr),
            SQLITE_OK);
        sqlite3_bind_text(statement, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 3, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 4, revision);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
        sqlite3_close(handle);
    }

    std::optional<std::int64_t> rowRevision(const std::string& kind, const std::string& id)
    {
        sqlite3* handle = nullptr;
        EXPECT_EQ(sqlite3_open(url.c_str(), &handle), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle, "SELECT revision FROM records WHERE kind=? AND id=?", -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        std::optional<std::int64_t> result;
        if (sqlite3_step(statement) == SQLITE_ROW)
            result = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_close(handle);
        return result;
    }

    static ChatRecord chat(const std::string& id, const std::string& workspace = "W1")
    {
        ChatRecord record;
        record.id = id;
        record.workspaceID = workspace;
        record.title = "Chat " + id;
        record.profileID = "P1";
        return record;
    }

    static DraftRecord draft(const std::string& chatID, const std::string& text)
    {
        DraftRecord record;
        record.id = chatID;
        record.text = text;
        return record;
    }

    static CommandIntent intent(const std::string& chatID, const std::string& id, const std::string& text)
    {
        CommandIntent record;
        record.id = id;
        record.sessionID = chatID;
        record.turnID = "turn-" + id;
        record.text = text;
        record.state = "intent";
        return record;
    }

    quix::test::TempDir temp;
    std::filesystem::path root;
    std::filesystem::path url;
    std::int64_t now { 1'700'000'000'000'000 };

private:
    std::unique_ptr<MetadataStore> store_;
};

} // namespace quix::app::test
