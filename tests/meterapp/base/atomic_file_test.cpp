/*
 * Tests the whole-file replace and read helpers. A replace writes through a ".new" file beside the
 * target and leaves none behind. It keeps the target's permission bits and follows chains of
 * symlinks, so links stay links. When the temporary file cannot be opened, it returns -1, logs the
 * errno and keeps the old text. AtomicFile_read fills the caller's string only when the read
 * succeeds.
 */
#include "atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScratchRoot;

std::string contentOf(const fs::path& path) {
  // Binary mode makes the comparison byte for byte, so CR bytes are not translated.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  // Every path is built under the scratch root, so the tests never touch the real file system.
  fs::path file(const char* name) const { return root.path() / name; }
  ScratchRoot root;
};

TEST_F(AtomicFileTest, ReplacesTheContentAndLeavesNoTemporaryFile) {
  const fs::path path = file("settings.conf");
  ASSERT_EQ(AtomicFile_replace(path.string(), "first\n"), 0);
  EXPECT_EQ(contentOf(path), "first\n");
  // A file that did not exist before is created with mode 0644.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  ASSERT_EQ(AtomicFile_replace(path.string(), "second\n"), 0);
  EXPECT_EQ(contentOf(path), "second\n");
  EXPECT_FALSE(fs::exists(path.string() + ".new"));

  std::string back;
  ASSERT_TRUE(AtomicFile_read(path.string(), back));
  EXPECT_EQ(back, "second\n");
  EXPECT_FALSE(AtomicFile_read(file("missing").string(), back));
  EXPECT_EQ(back, "second\n");  // a failed read leaves the caller's text alone
}

// A system file kept as a link into a writable partition must stay a link.
TEST_F(AtomicFileTest, ALinkStaysALinkAndItsTargetIsReplaced) {
  fs::create_directories(file("data"));
  const fs::path target = file("data/interfaces");
  std::ofstream(target) << "old\n";
  // Starting the target at 0600 shows that the replacement keeps the target's own mode rather than
  // the 0644 given to new files.
  fs::permissions(target, fs::perms(0600));
  const fs::path link = file("interfaces");
  fs::create_symlink("data/interfaces", link);  // relative, as links in /etc usually are
  const fs::path chained = file("chained");
  // chained points to link, which points relatively to data/interfaces. The replace must follow
  // both hops and resolve the relative one against the link's folder.
  fs::create_symlink(link, chained);

  ASSERT_EQ(AtomicFile_replace(chained.string(), "new\n"), 0);
  EXPECT_TRUE(fs::is_symlink(chained));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contentOf(target), "new\n");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0600));
  // The temporary file is made beside the resolved target, not beside the link, and is gone
  // afterwards.
  EXPECT_FALSE(fs::exists(target.string() + ".new"));
}

TEST_F(AtomicFileTest, AFailedReplaceKeepsTheOldFile) {
  const fs::path path = file("settings.conf");
  ASSERT_EQ(AtomicFile_replace(path.string(), "kept\n"), 0);
  // Something in the way of the file written beside it.
  fs::create_directories(path.string() + ".new/blocked");
  // A non-empty folder sits at the temporary file's name, so opening it fails and the replace
  // gives up before the target is touched.
  EXPECT_EQ(AtomicFile_replace(path.string(), "lost\n"), -1);
  EXPECT_EQ(contentOf(path), "kept\n");
  // The log line names the temporary path and carries the errno.
  EXPECT_NE(root.messages().find("open " + path.string() + ".new errno="), std::string::npos) << root.messages();
}

}  // namespace
