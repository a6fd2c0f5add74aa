/*
 * Runs a table of paths through the folder and name functions, which cut at the last slash: "a//b"
 * gives "a/" and "b", a path without a slash gives ".", and a trailing slash gives an empty name.
 */
#include <gtest/gtest.h>

#include "foundation/files/FilePath.h"

using qxfiles::FilePath;

TEST(FilePath, SplitsLikeTheKernelResolves)
{
    struct Case
    {
        const char* path;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"/var/lib/certs/key.pem", "/var/lib/certs", "key.pem"},
        {"/key.pem", "/", "key.pem"},
        {"key.pem", ".", "key.pem"},
        {"certs/key.pem", "certs", "key.pem"},
        {"certs/", "certs", ""},
        {"/", "/", ""},
        {"", ".", ""},
        {"a//b", "a/", "b"},
        {"./.hidden", ".", ".hidden"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.folder, FilePath::FolderOf(c.path)) << c.path;
        EXPECT_EQ(c.name, FilePath::NameOf(c.path)) << c.path;
    }
}
