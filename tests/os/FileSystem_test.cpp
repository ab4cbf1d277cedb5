/*
 * Checks that a folder name gets the platform's delimiter when it lacks one, and that an empty
 * name stays empty, since a lone delimiter would mean the root.
 */
#include "os/FileSystem.h"

#include <gtest/gtest.h>

namespace {

TEST(AddTrailingBackslash, AppendsThePlatformDelimiterOnce) {
    EXPECT_EQ(AddTrailingBackslash(""), "");
#ifdef _WIN32
    EXPECT_EQ(AddTrailingBackslash("C:"), "C:\\");
    EXPECT_EQ(AddTrailingBackslash("C:\\music\\"), "C:\\music\\");
    EXPECT_EQ(AddTrailingBackslash("C:/music/"), "C:/music/");
    EXPECT_EQ(AddTrailingBackslash("C:/music"), "C:/music\\");
#else
    EXPECT_EQ(AddTrailingBackslash("/home/a"), "/home/a/");
    EXPECT_EQ(AddTrailingBackslash("/home/a/"), "/home/a/");
#endif
}

}  // namespace
