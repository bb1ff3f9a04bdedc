/*
 * Checks when CreateCacheDirectory gives an object, when it makes a directory on disk, and that
 * the object keeps its own copy of the path. The two outcomes are separate: an object may exist
 * although its directory could not be made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Zelvora/source/CacheDirectory.h"
#include "platform/text/Utf.h"
#include "tests/support/TempDir.h"

namespace {

TEST(CacheDirectory, NoValueGivesNoObject) {
    TempDir dir;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());  // a relative "NULL" would land here
    // The word NULL in any mix of case counts as no value, just like a null pointer or an empty
    // string.
    for (const char* value : {static_cast<const char*>(nullptr), "", "NULL", "null", "NuLl"}) {
        EXPECT_EQ(CreateCacheDirectory(value), nullptr) << (value ? value : "(null)");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(cwd);
}

TEST(CacheDirectory, CreatesOneLevelAndKeepsItsPath) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        bool existsAfter;
    } cases[] = {
        {"new directory", dir.File("cache"), true},
        {"existing directory", dir.Path(), true},
        {"parent missing: not created, object all the same", dir.File("no/parent"), false},
        {"NULL with more text is a path", dir.File("NULLx"), true},
    };
    // Only the last level is created. For "no/parent" the directory "no" is missing, so nothing
    // appears on disk, yet the object is returned with its path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = CreateCacheDirectory(c.path.c_str());
        ASSERT_NE(cache, nullptr);
        ASSERT_NE(cache->Path(), nullptr);
        EXPECT_EQ(ToUtf8(cache->Path()), c.path);
        EXPECT_EQ(std::filesystem::is_directory(c.path), c.existsAfter);
    }
}

TEST(CacheDirectory, PathThatDoesNotFitGivesNothing) {
    TempDir dir;
    // File() adds one separator: with a directory path of 20 characters this is 20 + 1 + 240 =
    // 261.
    std::string tooLong = dir.File(std::string(260 - dir.Path().size(), 'c'));
    ASSERT_EQ(tooLong.size(), 261u);
    EXPECT_EQ(CreateCacheDirectory(tooLong.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(tooLong));
    // Here the separator is subtracted as well, for example 20 + 1 + 238 = 259, a length that is
    // still accepted.
    std::string fits = dir.File(std::string(259 - dir.Path().size() - 1, 'c'));
    ASSERT_EQ(fits.size(), 259u);
    EXPECT_NE(CreateCacheDirectory(fits.c_str()), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(fits));
}

TEST(CacheDirectory, OwnsACopyOfThePath) {
    std::u16string path = u"/tmp/some/cache";
    CacheDirectory cache(path.c_str());
    path[1] = u'X';
    EXPECT_EQ(std::u16string(cache.Path()), u"/tmp/some/cache");
    EXPECT_EQ(CacheDirectory(nullptr).Path(), nullptr);
}

}  // namespace
