// The command line of korvel-decoder: --help, --version and the files to
// load. Standard C++ only, so that it is read before Qt starts and tested
// without a display.
#pragma once

#include <string>
#include <vector>

namespace korvel {

struct DecoderArguments {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::vector<std::string> files;  // the names as the bytes given, in order
  std::string error;               // kUsageError: one line saying what is wrong
};

// `args` are the arguments after the program's name. Before "--", "-h" and
// "--help" ask for the help, "--version" for the version (the first of them
// wins), and any other argument starting with "-" is a usage error; "-"
// alone and everything after "--" are files.
DecoderArguments ParseDecoderArguments(const std::vector<std::string>& args);

// Where the options end: the index in argv of the first "--", or argc.
// Qt takes its own options (-platform, -style, ...) out of argv wherever
// they stand, so it is shown only the arguments before this index.
int OptionsEnd(int argc, char** argv);

std::string DecoderHelp();     // ends with a line break
std::string DecoderVersion();  // "korvel-decoder 0.1\n"

}  // namespace korvel
