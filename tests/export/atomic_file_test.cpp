/*
 * Tests WriteFileAtomically and AtomicFile, which replace a file's content so that a failed or
 * abandoned write leaves the old content untouched. A typed suite runs every case twice, once
 * after temp_files::ForceNamed(false) and once after ForceNamed(true), covering both kinds of
 * temporary file. TearDown resets that setting and gives dir_ owner permissions back, so a case
 * that made the folder read-only can still be removed. The cases cover replacing a file, abandoned
 * writes, reported reasons, symbolic and hard links, devices, long names, mode and owner, sticky
 * folders and links to files not yet there. Checks that need other owners run only as root.
 */
#include "export/atomic_file.h"
#include "export/temp_cleanup.h"
#include "test_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Every case runs with the unnamed temporary file of most file systems and
// with the named one of those that lack it.
struct Unnamed {
  // Read by SetUp to choose which temporary file the writer uses in this run.
  static constexpr bool kNamed = false;
};
struct Named {
  static constexpr bool kNamed = true;
};
// Names each typed instantiation "Unnamed" or "Named" in the test output.
struct ModeName {
  template <typename T>
  static std::string GetName(int) {
    return T::kNamed ? "Named" : "Unnamed";
  }
};

template <typename Mode>
class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestFolder("korvel_atomic_");
    // Set before each case, since it changes how every later write in the process picks its
    // temporary file.
    temp_files::ForceNamed(Mode::kNamed);
  }
  void TearDown() override {
    temp_files::ForceNamed(false);
    // ReportsWhatCannotBeWritten leaves dir_ read-and-exec only, and remove_all could not delete
    // its entries without write permission.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t FilesInDir() { return FilesIn(dir_); }
  // Counts entries of every kind, links and folders included, so a leftover temporary file raises
  // the count.
  static std::size_t FilesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  // Uses lstat, so a link's own data is returned, not its target's.
  static struct stat Stat(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
  }
  fs::path dir_;
};

using Modes = ::testing::Types<Unnamed, Named>;
TYPED_TEST_SUITE(AtomicFileTest, Modes, ModeName);

TYPED_TEST(AtomicFileTest, WritesANewFileAndReplacesAnOldOne) {
  const fs::path path = this->dir_ / "out.csv";
  ASSERT_TRUE(WriteFileAtomically(path.string(), "first\r\n").ok);
  EXPECT_EQ(this->Read(path), "first\r\n");
  ASSERT_TRUE(WriteFileAtomically(path.string(), "second").ok);
  EXPECT_EQ(this->Read(path), "second");
  EXPECT_EQ(this->FilesInDir(), 1u) << "no temporary file is left";
  // The private mode of the temporary file must not carry over to the result.
  EXPECT_NE(fs::status(path).permissions() & fs::perms::others_read, fs::perms::none)
      << "a new file gets the usual mode, not the temporary file's private one";
}

TYPED_TEST(AtomicFileTest, AnAbandonedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path path = this->dir_ / "out.csv";
  ASSERT_TRUE(WriteFileAtomically(path.string(), "old").ok);
  {
    // Opened and written but destroyed without a commit, so the destructor must discard the
    // partial content.
    AtomicFile file(path.string());
    ASSERT_TRUE(file.Open().ok);
    ASSERT_TRUE(file.Write("half of the new").ok);
  }  // never committed
  EXPECT_EQ(this->Read(path), "old");
  EXPECT_EQ(this->FilesInDir(), 1u);
}

TYPED_TEST(AtomicFileTest, ReportsWhatCannotBeWritten) {
  // Reasons are the system's error texts for the failing errno.
  EXPECT_EQ(WriteFileAtomically((this->dir_ / "missing" / "out.csv").string(), "x").reason,
            "No such file or directory");
  EXPECT_EQ(WriteFileAtomically(this->dir_.string(), "x").reason, "Is a directory");
  // A trailing slash names a folder, so even a path that does not exist yet is refused as one.
  EXPECT_EQ(WriteFileAtomically((this->dir_ / "new" / "").string(), "x").reason, "Is a directory");
  // Root passes permission checks, so the read-only folder case would not fail for it.
  if (::geteuid() != 0) {  // root writes anywhere
    const fs::path path = this->dir_ / "out.csv";
    ASSERT_TRUE(WriteFileAtomically(path.string(), "old").ok);
    // With no write permission on the folder, no entry can be made in it, and the write fails
    // while the old file stays.
    fs::permissions(this->dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(WriteFileAtomically(path.string(), "new").ok);
    EXPECT_EQ(this->Read(path), "old");
  }
}

TYPED_TEST(AtomicFileTest, AReadOnlyFileStaysAsItIs) {
  const fs::path path = this->dir_ / "out.csv";
  ASSERT_TRUE(WriteFileAtomically(path.string(), "old").ok);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
  // The folder is writable but the file is not, and the writer refuses rather than replace it; no
  // temporary file remains.
  EXPECT_EQ(WriteFileAtomically(path.string(), "new").reason, "Permission denied");
  EXPECT_EQ(this->Read(path), "old");
  EXPECT_EQ(this->FilesInDir(), 1u);
}

TYPED_TEST(AtomicFileTest, FollowsLinksAndWritesDevicesInPlace) {
  const fs::path real = this->dir_ / "real.csv";
  const fs::path link = this->dir_ / "link.csv";
  ASSERT_TRUE(WriteFileAtomically(real.string(), "old").ok);
  fs::create_symlink(real, link);
  ASSERT_TRUE(WriteFileAtomically(link.string(), "new").ok);
  EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
  EXPECT_EQ(this->Read(real), "new");
  // Only the real file and the link exist.
  EXPECT_EQ(this->FilesInDir(), 2u);

  // A device is never replaced by a regular file.
  EXPECT_TRUE(WriteFileAtomically("/dev/null", "x").ok);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // Where present, /dev/full fails every write with ENOSPC, and that reason must come back.
  if (fs::is_character_file("/dev/full")) {
    EXPECT_EQ(WriteFileAtomically("/dev/full", "x").reason, "No space left on device");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
  }
}

// The temporary file's name must fit beside any name the folder takes.
TYPED_TEST(AtomicFileTest, TheLongestNameIsWrittenAndReplaced) {
  // A 254-byte name, one short of the 255 most Linux file systems allow.
  const fs::path path = this->dir_ / (std::string(250, 'n') + ".csv");
  ASSERT_EQ(WriteFileAtomically(path.string(), "first").reason, "");
  ASSERT_EQ(WriteFileAtomically(path.string(), "second").reason, "");
  EXPECT_EQ(this->Read(path), "second");
  EXPECT_EQ(this->FilesInDir(), 1u);
}

TYPED_TEST(AtomicFileTest, AReplacedFileKeepsItsModeAndOwner) {
  // With umask 022, the modes below include some narrower and some wider than the 0644 a new file
  // would get.
  const mode_t old_mask = ::umask(022);
  const fs::path path = this->dir_ / "out.csv";
  // Narrower and wider than what the umask gives a new file, and one that
  // cannot be read by its owner.
  for (const mode_t mode : {0600, 0640, 0666, 0604, 0200}) {
    ASSERT_TRUE(WriteFileAtomically(path.string(), "old").ok);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(WriteFileAtomically(path.string(), "new").reason, "");
    // Masking with 07777 drops the file-type bits and keeps the permission and special bits.
    EXPECT_EQ(this->Stat(path).st_mode & 07777, mode) << std::oct << mode;
    fs::remove(path);
  }
  ::umask(027);
  ASSERT_TRUE(WriteFileAtomically(path.string(), "new").ok);
  EXPECT_EQ(this->Stat(path).st_mode & 07777, 0640u) << "a new file gets what the umask allows";
  ::umask(old_mask);

  if (::geteuid() == 0) {
    // 65534 is the usual id of the nobody user and group; the replaced file must keep that owner
    // though root writes it.
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(WriteFileAtomically(path.string(), "newer").ok);
    const struct stat info = this->Stat(path);
    EXPECT_EQ(info.st_uid, nobody);
    EXPECT_EQ(info.st_gid, nobody);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(this->Read(path), "newer");
  }
  EXPECT_EQ(this->FilesInDir(), 1u);
}

TYPED_TEST(AtomicFileTest, AHardLinkedFileKeepsAllItsNames) {
  const fs::path path = this->dir_ / "out.csv";
  const fs::path other = this->dir_ / "other-name.csv";
  const fs::path link = this->dir_ / "link.csv";
  ASSERT_TRUE(WriteFileAtomically(path.string(), "the old content, long").ok);
  fs::create_hard_link(path, other);
  fs::create_symlink("out.csv", link);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  // Recorded so the check below can show the file was rewritten in place, not renamed over.
  const ino_t inode = this->Stat(path).st_ino;

  ASSERT_EQ(WriteFileAtomically(path.string(), "new").reason, "");
  // Both names share one inode, so the other name sees the new, shorter content with nothing of
  // the old after it.
  EXPECT_EQ(this->Read(other), "new") << "a shorter content leaves no tail of the old";
  // Written through the symlink, which leads to path and thus to the same inode.
  ASSERT_EQ(WriteFileAtomically(link.string(), std::string(300000, 'x')).reason, "");
  EXPECT_TRUE(this->Read(other) == std::string(300000, 'x')) << "a longer content reaches the other name";
  ASSERT_EQ(WriteFileAtomically(other.string(), "").reason, "");
  EXPECT_EQ(this->Read(path), "");

  const struct stat info = this->Stat(path);
  EXPECT_EQ(info.st_ino, inode);
  // Still one inode with both names, and the mode is kept.
  EXPECT_EQ(info.st_nlink, 2u);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_TRUE(fs::is_symlink(link));

  // A producer that fails leaves both names with the old content.
  ASSERT_TRUE(WriteFileAtomically(path.string(), "old").ok);
  {
    AtomicFile file(other.string());
    ASSERT_TRUE(file.Open().ok);
    ASSERT_TRUE(file.Write("half of the new").ok);
  }
  EXPECT_EQ(this->Read(path), "old");
  EXPECT_EQ(this->Read(other), "old");
  // path, other and link remain, and nothing else.
  EXPECT_EQ(this->FilesInDir(), 3u) << "no temporary file is left";
}

// In a sticky folder open to all (/tmp), a link someone else planted is not
// followed: it could point our output at any file of theirs choosing.
TYPED_TEST(AtomicFileTest, ALinkOfAnotherUserInAStickyFolderIsNotFollowed) {
  // Only root can give a link an owner other than itself.
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  const fs::path shared = this->dir_ / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  std::ofstream(this->dir_ / "victim") << "theirs";
  fs::create_symlink(this->dir_ / "victim", shared / "out.csv");
  // lchown changes the link's own owner, not the target's.
  ASSERT_EQ(::lchown((shared / "out.csv").c_str(), 65534, 65534), 0);
  const FileStatus status = WriteFileAtomically((shared / "out.csv").string(), "ours");
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.reason, "Permission denied");
  EXPECT_EQ(this->Read(this->dir_ / "victim"), "theirs");

  // A link owned by the test's own user to a file not yet there is followed, and the file is
  // created.
  fs::create_symlink(this->dir_ / "mine", shared / "own.csv");  // our own link is followed
  EXPECT_TRUE(WriteFileAtomically((shared / "own.csv").string(), "ours").ok);
  EXPECT_EQ(this->Read(this->dir_ / "mine"), "ours");
}

TYPED_TEST(AtomicFileTest, WritesThroughLinksToFilesNotYetThere) {
  const fs::path sub = this->dir_ / "sub";
  fs::create_directory(sub);
  fs::create_directory(this->dir_ / "folder");
  struct Case {
    const char* what;
    // Targets are stored as written, so relative ones resolve from the link's own folder.
    std::vector<std::pair<std::string, std::string>> links;  // name in dir_, what it holds
    std::string written;  // the file the first link leads to, in dir_; empty: none
    std::string reason;
  };
  const std::string abs = this->dir_.string() + "/";
  const Case cases[] = {
      {"dangling", {{"a", "new-a.csv"}}, "new-a.csv", ""},
      {"relative to the link's folder", {{"sub/b", "../new-b.csv"}}, "new-b.csv", ""},
      {"a chain", {{"c1", abs + "sub/c2"}, {"sub/c2", "c3"}, {"sub/c3", "../new-c.csv"}}, "new-c.csv", ""},
      {"a loop", {{"d1", "d2"}, {"d2", "d1"}}, "", "Too many levels of symbolic links"},
      {"to a folder", {{"e", "folder"}}, "", "Is a directory"},
      {"into a missing folder", {{"f", "missing/new-f.csv"}}, "", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, target] : c.links) fs::create_symlink(target, this->dir_ / name);
    const fs::path first = this->dir_ / c.links.front().first;
    EXPECT_EQ(WriteFileAtomically(first.string(), "new").reason, c.reason);
    // Whatever the outcome, each link stays a link and is never replaced by a file.
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(this->dir_ / link.first)) << link.first;
    if (!c.written.empty()) {
      EXPECT_EQ(this->Read(this->dir_ / c.written), "new");
      // Once there, the file is replaced through the links as any other.
      ASSERT_EQ(WriteFileAtomically(first.string(), "newer").reason, "");
      EXPECT_EQ(this->Read(this->dir_ / c.written), "newer");
      EXPECT_TRUE(fs::is_symlink(first));
    }
  }
  EXPECT_EQ(this->FilesIn(sub), 3u) << "the links only, no temporary file";
  // sub, folder, the six links a, c1, d1, d2, e and f, and the three files new-a, new-b and new-c
  // make 11.
  EXPECT_EQ(this->FilesInDir(), 11u);
}

}  // namespace
}  // namespace korvel
