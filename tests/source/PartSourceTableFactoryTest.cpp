/*
 * Checks that CreatePartSourceTable picks the table class by the kind in the settings and returns
 * it ready for use. For HTTP it also passes on the block settings and makes the cache directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Zelvora/source/HttpPartSourceTable.h"
#include "Zelvora/source/LocalPartSourceTable.h"
#include "Zelvora/source/PartSourceTableFactory.h"
#include "tests/support/TempDir.h"

namespace {

// Each kind gets its own table, initialised, with what the playlist said.
TEST(PartSourceTableFactory, MakesTheTableOfEachKind) {
    TempDir dir;
    const std::string cache = dir.File("cache");

    PartSourceTableSettings local;
    local.kind = PartSourceKind::LocalFile;
    auto localTable = CreatePartSourceTable(local);
    ASSERT_NE(localTable, nullptr);
    EXPECT_NE(dynamic_cast<LocalPartSourceTable*>(localTable.get()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(cache));

    PartSourceTableSettings http;
    http.kind = PartSourceKind::Http;
    http.httpBlockKiB = 128;
    http.httpBlockCount = 40;
    // The settings hold only a pointer to the text, so the string cache must still exist when the
    // table is created.
    http.cacheDirectory = cache.c_str();
    auto httpTable = CreatePartSourceTable(http);
    ASSERT_NE(httpTable, nullptr);
    // Borrowed view of the same object. httpTable stays the owner, so table is valid only as long
    // as it is.
    auto* table = dynamic_cast<HttpPartSourceTable*>(httpTable.get());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->httpBlockKiB, 128u) << "every source gets the playlist's ring geometry";
    EXPECT_EQ(table->httpBlockCount, 40u);
    EXPECT_TRUE(std::filesystem::is_directory(cache)) << "the cache directory is made with the table";
    // An explicit Uninitialize must succeed on a table that the factory set up.
    EXPECT_EQ(httpTable->Uninitialize(), PartTableResult::Success);
}

}  // namespace
