/*
 * Checks how the SatNOGS DB token is read and written. ReadDbToken fills a DbToken and returns an
 * empty string on success or a message that never contains the token. The variable named by
 * kTokenVariable, when set, wins over the file; otherwise the file is read only if no one but its
 * owner may use it. WriteDbToken creates folders and a file that only the owner may use, and
 * writes nothing when given something that is no token. The fixture clears the variable before and
 * after each test, so the file is what gets read unless a test sets the variable.
 */
#include "fetch/db_token.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Forty letters and digits; every message is searched for it to prove the secret is never echoed.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef01234567";

class DbTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv(kTokenVariable);
    file_ = (testing::FreshTestFolder("token_") / "satnogs-token").string();
  }
  void TearDown() override { ::unsetenv(kTokenVariable); }
  // The file is set to 0600 before writing because a previous case may have left it 0400, which
  // would block the rewrite; the wanted mode is applied only afterwards.
  void Write(const std::string& text, mode_t mode) {
    ::chmod(file_.c_str(), 0600);
    std::ofstream(file_, std::ios::trunc) << text;
    ::chmod(file_.c_str(), mode);
  }
  std::string file_;
};

// Only a file its owner alone may use is read, as ssh reads a key; no
// message shows the token.
TEST_F(DbTokenTest, TheFileIsReadOnlyWhenItsOwnersAlone) {
  const struct {
    std::string text;
    mode_t mode;
    std::string message;  // empty: read
  } cases[] = {
      {std::string(kToken) + "\n", 0600, ""},
      {std::string("  ") + kToken + "\r\n# a comment after\n", 0400, ""},
      {kToken, 0644, file_ + " is open to others than its owner (mode 0644); the token is a secret: chmod 600 " + file_},
      {kToken, 0640, file_ + " is open to others than its owner (mode 0640)"},
      {kToken, 0602, file_ + " is open to others than its owner (mode 0602)"},
      {"", 0600, file_ + " holds no token: one word of letters and digits"},
      {"token with blanks", 0600, file_ + " holds no token"},
      {std::string(300, 'a'), 0600, file_ + " holds no token"},
  };
  for (const auto& c : cases) {
    Write(c.text, c.mode);
    DbToken token;
    const std::string message = ReadDbToken(file_, token);
    // Only the expected prefix is compared, so a case may give just the start; the 0640 case, for
    // example, leaves out the chmod advice that follows.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.text << " " << c.mode;
    EXPECT_EQ(message.find(kToken), std::string::npos) << message;
    // A fresh DbToken is used for each case, so an empty token shows that a refused read fills
    // nothing.
    EXPECT_EQ(token.token, c.message.empty() ? kToken : "");
  }
  DbToken token;
  EXPECT_EQ(ReadDbToken(file_ + "-missing", token),
            "no token: " + file_ + "-missing does not exist; put the SatNOGS DB token there (chmod 600) or in "
            "KORVEL_SATNOGS_TOKEN");
}

// The variable, when set, is the token, whatever the file.
TEST_F(DbTokenTest, TheVariableComesFirst) {
  Write("from-the-file", 0644);
  ::setenv(kTokenVariable, "from-the-variable\n", 1);
  DbToken token;
  EXPECT_EQ(ReadDbToken(file_, token), "");
  EXPECT_EQ(token.token, "from-the-variable");
  EXPECT_EQ(token.source, "KORVEL_SATNOGS_TOKEN");
  ::setenv(kTokenVariable, "two\nlines", 1);
  EXPECT_EQ(ReadDbToken(file_, token), "KORVEL_SATNOGS_TOKEN holds no token: one word of letters and digits");
}

// A token written by the program is its owner's alone from the start, in
// folders made for the owner; a file open to others is replaced, not
// reused; what is no token is refused and writes nothing.
TEST_F(DbTokenTest, AWrittenTokenIsTheOwnersAloneAndReadsBack) {
  const std::string nested = fs::path(file_).parent_path() / "new" / "satnogs-token";
  ASSERT_EQ(WriteDbToken(nested, kToken), "");
  struct stat info {};
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(nested).parent_path().c_str(), &info), 0);
  // Mask 077 checks only the group and other bits of the folder that was created.
  EXPECT_EQ(info.st_mode & 077, 0u) << "the folder made is the owner's";
  DbToken token;
  EXPECT_EQ(ReadDbToken(nested, token), "");
  EXPECT_EQ(token.token, kToken);

  // The existing file is open to others (0644); writing must leave it at 0600 rather than keep its
  // old mode.
  Write("old", 0644);
  ASSERT_EQ(WriteDbToken(file_, kToken), "");
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadDbToken(file_, token), "");

  EXPECT_EQ(WriteDbToken(file_, "two words"), "that is no token: one word of letters and digits, as the SatNOGS DB gives it");
  EXPECT_EQ(ReadDbToken(file_, token), "");
  EXPECT_EQ(token.token, kToken) << "the file is as it was";
  // The folder holds exactly "new" and satnogs-token, so any third entry would be a leftover
  // temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file_).parent_path()), fs::directory_iterator()), 2)
      << "no temporary file is left";
}

}  // namespace
}  // namespace korvel
