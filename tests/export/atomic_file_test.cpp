#include "export/atomic_file.h"
#include "test_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvel {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("korvel_atomic_"); }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t FilesInDir() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesANewFileAndReplacesAnOldOne) {
  const fs::path path = dir_ / "out.csv";
  ASSERT_TRUE(WriteFileAtomically(path.string(), "first\r\n").ok);
  EXPECT_EQ(Read(path), "first\r\n");
  ASSERT_TRUE(WriteFileAtomically(path.string(), "second").ok);
  EXPECT_EQ(Read(path), "second");
  EXPECT_EQ(FilesInDir(), 1u) << "no temporary file is left";
  EXPECT_NE(fs::status(path).permissions() & fs::perms::others_read, fs::perms::none)
      << "a new file gets the usual mode, not the temporary file's private one";
}

TEST_F(AtomicFileTest, AnAbandonedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path path = dir_ / "out.csv";
  ASSERT_TRUE(WriteFileAtomically(path.string(), "old").ok);
  {
    AtomicFile file(path.string());
    ASSERT_TRUE(file.Open().ok);
    ASSERT_TRUE(file.Write("half of the new").ok);
  }  // never committed
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(AtomicFileTest, ReportsWhatCannotBeWritten) {
  EXPECT_EQ(WriteFileAtomically((dir_ / "missing" / "out.csv").string(), "x").reason,
            "No such file or directory");
  EXPECT_EQ(WriteFileAtomically(dir_.string(), "x").reason, "Is a directory");
  if (::geteuid() != 0) {  // root writes anywhere
    const fs::path path = dir_ / "out.csv";
    ASSERT_TRUE(WriteFileAtomically(path.string(), "old").ok);
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(WriteFileAtomically(path.string(), "new").ok);
    EXPECT_EQ(Read(path), "old");
  }
}

TEST_F(AtomicFileTest, AReadOnlyFileStaysAsItIs) {
  const fs::path path = dir_ / "out.csv";
  ASSERT_TRUE(WriteFileAtomically(path.string(), "old").ok);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(WriteFileAtomically(path.string(), "new").reason, "Permission denied");
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(AtomicFileTest, FollowsLinksAndWritesDevicesInPlace) {
  const fs::path real = dir_ / "real.csv";
  const fs::path link = dir_ / "link.csv";
  ASSERT_TRUE(WriteFileAtomically(real.string(), "old").ok);
  fs::create_symlink(real, link);
  ASSERT_TRUE(WriteFileAtomically(link.string(), "new").ok);
  EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
  EXPECT_EQ(Read(real), "new");
  EXPECT_EQ(FilesInDir(), 2u);

  // A device is never replaced by a regular file.
  EXPECT_TRUE(WriteFileAtomically("/dev/null", "x").ok);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  if (fs::is_character_file("/dev/full")) {
    EXPECT_EQ(WriteFileAtomically("/dev/full", "x").reason, "No space left on device");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
  }
}

}  // namespace
}  // namespace korvel
