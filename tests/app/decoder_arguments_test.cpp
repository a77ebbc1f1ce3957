/*
 * Checks how ParseDecoderArguments turns command-line words into an action (run, help, version or
 * usage error) and a file list, how its error names a bad word on one line, and how OptionsEnd
 * finds where Qt's options stop. The table test expects an error message exactly when the action
 * is kUsageError.
 */
#include "app/decoder_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

using Action = DecoderArguments::Action;

// One row: the words after the program name, and the action and files they must give.
struct Case {
  std::vector<std::string> args;
  Action action;
  std::vector<std::string> files;
};

TEST(DecoderArguments, OptionsAndFiles) {
  const std::vector<Case> cases = {
      {{}, Action::kRun, {}},
      {{"pass.kss", "b.csv", "a.kss"}, Action::kRun, {"pass.kss", "b.csv", "a.kss"}},
      {{"-"}, Action::kRun, {"-"}},
      // After "--" nothing is an option, also "--" itself.
      {{"a.kss", "--", "-x.kss", "--help", "--", "--version"},
       Action::kRun,
       {"a.kss", "-x.kss", "--help", "--", "--version"}},
      {{"--help"}, Action::kHelp, {}},
      {{"a.kss", "-h"}, Action::kHelp, {}},
      {{"--version", "a.kss"}, Action::kVersion, {}},
      {{"--version", "--help"}, Action::kVersion, {}},
      {{"--help", "--version"}, Action::kHelp, {}},
      // Before Qt has taken its options out, "-platform" is still there:
      // --help must answer all the same.
      {{"-platform", "offscreen", "--help"}, Action::kHelp, {}},
      {{"-x.kss"}, Action::kUsageError, {}},
      {{"a.kss", "--help=yes"}, Action::kUsageError, {}},
      {{"-x.kss", "--", "--help"}, Action::kUsageError, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make each word's bounds visible in a failure message, blanks and empty words
    // included.
    for (const std::string& a : c.args) shown += "[" + a + "]";
    const DecoderArguments got = ParseDecoderArguments(c.args);
    EXPECT_EQ(got.action, c.action) << shown;
    EXPECT_EQ(got.files, c.files) << shown;
    EXPECT_EQ(got.error.empty(), c.action != Action::kUsageError) << shown;
  }
}

TEST(DecoderArguments, AMistakeIsNamedOnOneLineWithTheWayOut) {
  EXPECT_EQ(ParseDecoderArguments({"a.kss", "-x.kss", "-y"}).error,
            "-x.kss is no option; a file name starting with \"-\" follows \"--\" "
            "(korvel-decoder -- -x.kss) or starts with \"./\" (./-x.kss)");
  // The newline, escape and backslash must come back escaped as \n, \x1b and \\, so the message
  // stays on one line.
  const std::string error = ParseDecoderArguments({"-a\nb\x1b\\"}).error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_EQ(error.substr(0, error.find(' ')), "-a\\nb\\x1b\\\\");
}

TEST(DecoderArguments, QtSeesOnlyWhatComesBeforeTheFirstDoubleDash) {
  std::vector<std::string> words = {"korvel-decoder", "-style", "x", "--", "-reverse", "--"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  // OptionsEnd gives the index of the first "--", here 3, so Qt never sees "-reverse"; without one
  // it gives argc, so argc 3 yields 3 and argc 1, the program name alone, yields 1.
  EXPECT_EQ(OptionsEnd(static_cast<int>(argv.size()), argv.data()), 3);
  EXPECT_EQ(OptionsEnd(3, argv.data()), 3) << "no \"--\": everything";
  EXPECT_EQ(OptionsEnd(1, argv.data()), 1);
}

}  // namespace
}  // namespace korvel
