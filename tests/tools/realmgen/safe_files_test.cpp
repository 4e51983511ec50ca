// The file primitives realmgen uses as root: reads that never mistake a
// failure for an empty file, work files that keep the replaced file's owner
// and mode, and directories made without following links.
#include "safe_files.h"

#include "scratch.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace realmgen;
using test_support::ScratchDir;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st { };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(SafeFiles, AnUnreadableFileIsNeverAnEmptyOne)
{
    ScratchDir dir;
    std::string text = "left";
    bool missing = false;
    EXPECT_TRUE(readWholeFile(dir.file("absent"), text, missing));
    EXPECT_TRUE(missing);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(readWholeFile(dir.write("lines", "a\nb"), text, missing));
    EXPECT_FALSE(missing);
    EXPECT_EQ(text, "a\nb");
    EXPECT_EQ(countLines(text), 2u);
    EXPECT_EQ(countLines("a\nb\n"), 2u);
    EXPECT_EQ(countLines(""), 0u);
    // A directory in the file's place is a read error.
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_FALSE(readWholeFile(dir.file("folder"), text, missing));
    EXPECT_FALSE(missing);
}

TEST(SafeFiles, AWorkFileTakesTheReplacedFilesModeOrIsClosed)
{
    ScratchDir dir;
    const std::string target = dir.write("secret", "old\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    struct stat old { };
    ASSERT_EQ(::stat(target.c_str(), &old), 0);
    {
        WorkFile work(target);
        ASSERT_TRUE(work.ok());
        EXPECT_EQ(modeOf(work.path()), 0600u);
        EXPECT_NE(work.path(), target + ".tmp"); // a name of its own
        ASSERT_TRUE(work.write("new\n"));
        ASSERT_TRUE(work.install(&old, 0, 0, 0600));
    }
    EXPECT_EQ(ScratchDir::readFile(target), "new\n");
    EXPECT_EQ(modeOf(target), 0640u);
    const std::string fresh = dir.file("fresh");
    {
        WorkFile work(fresh);
        ASSERT_TRUE(work.write("x\n"));
        ASSERT_TRUE(work.install(nullptr, ::geteuid(), ::getegid(), 0640));
    }
    EXPECT_EQ(modeOf(fresh), 0640u);
    // A work file that is never installed goes away.
    std::string abandoned;
    {
        WorkFile work(target);
        abandoned = work.path();
        EXPECT_TRUE(std::filesystem::exists(abandoned));
    }
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_EQ(ScratchDir::readFile(target), "new\n");
}

TEST(SafeFiles, DirectoriesAreMadeWithoutFollowingLinks)
{
    ScratchDir dir;
    const std::string base = std::filesystem::absolute(dir.path()).string();
    const mode_t mask = ::umask(0);
    bool created = false;
    int fd = openDirPath(base + "/a/b/c", true, 0750, created);
    ::umask(mask);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(created);
    EXPECT_EQ(modeOf(base + "/a"), 0755u);
    EXPECT_EQ(modeOf(base + "/a/b"), 0755u);
    EXPECT_EQ(modeOf(base + "/a/b/c"), 0750u);
    fd = openDirPath(base + "/a/b/c", true, 0750, created);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_FALSE(created);
    // A link anywhere on the way is refused, and nothing appears behind it.
    std::filesystem::create_directory(base + "/elsewhere");
    std::filesystem::create_directory_symlink(base + "/elsewhere", base + "/a/link");
    for (const char* path : { "/a/link/new", "/a/link" }) {
        SCOPED_TRACE(path);
        EXPECT_LT(openDirPath(base + path, true, 0750, created), 0);
        EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR);
    }
    EXPECT_FALSE(std::filesystem::exists(base + "/elsewhere/new"));
    EXPECT_LT(openDirPath("relative/path", true, 0750, created), 0);
    EXPECT_LT(openDirPath(base + "/a/../a", true, 0750, created), 0);
}
