/*
 * Reads korvel-decoder's command line into one action and the files to load, and builds its help
 * and version text. Before "--", an argument starting with "-" (other than "-" alone) is a request
 * or a mistake; every other argument is a file, kept in the order given. A usage error is reported
 * only when neither help nor version was asked for, and any action but running drops the files.
 * OptionsEnd stands apart so the caller can keep names after "--" away from Qt.
 */
#include "app/decoder_arguments.h"

#include <cstdio>
#include <string_view>

#include "app/shown_text.h"
#include "korvel_version.h"

namespace korvel {

namespace {

constexpr const char* kProgram = "korvel-decoder";

}  // namespace

DecoderArguments ParseDecoderArguments(const std::vector<std::string>& args) {
  DecoderArguments result;
  std::string unknown;
  bool options = true;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      // Once help or version is set, later options are skipped, so "--version --help" shows the
      // version, and an unknown option after the request is never recorded.
      if (result.action != DecoderArguments::Action::kRun) continue;  // the first request wins
      if (arg == "-h" || arg == "--help") {
        result.action = DecoderArguments::Action::kHelp;
      } else if (arg == "--version") {
        result.action = DecoderArguments::Action::kVersion;
      } else if (unknown.empty()) {
        unknown = arg;
      }
    } else {
      result.files.push_back(arg);
    }
  }
  // --help and --version answer even beside a mistake.
  if (result.action == DecoderArguments::Action::kRun && !unknown.empty()) {
    // Only the first unknown option is named: "-x a.kss -y" gives an error about "-x", with both
    // ways of passing it as a file.
    result.action = DecoderArguments::Action::kUsageError;
    result.error = Shown(unknown) + " is no option; a file name starting with \"-\" follows \"--\" (" +
                   kProgram + " -- " + Shown(unknown) + ") or starts with \"./\" (./" +
                   Shown(unknown) + ")";
  }
  // Help and version never load files, and neither does a usage error.
  if (result.action != DecoderArguments::Action::kRun) result.files.clear();
  return result;
}

int OptionsEnd(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // argv[0] is the program, so the search starts at 1; with no "--", every argument counts as an
    // option.
    if (std::string_view(argv[i]) == "--") return i;
  }
  return argc;
}

std::string DecoderHelp() {
  return std::string("Usage: ") + kProgram + " [OPTION]... [--] [FILE]...\n" +
         "Shows the KORVEL telemetry beacons of KISS captures and SatNOGS exports in a\n"
         "window: 21 channels in engineering units, record by record, and a chart.\n"
         "\n"
         "FILEs load as the open command of their type would (\".csv\": SatNOGS export,\n"
         "anything else: KISS capture), in name order, into one set of records.\n"
         "A file name starting with \"-\" follows \"--\": " + kProgram + " -- -x.kss\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "Qt's own options (-platform NAME, -style NAME, -reverse, ...) are taken as well.\n"
         "\n"
         "Settings: conf.ini beside the program, else ~/.config/korvel/conf.ini.\n";
}

std::string DecoderVersion() { return std::string(kProgram) + " " + kVersionNumber + "\n"; }

}  // namespace korvel
