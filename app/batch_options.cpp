/*
 * Parses korvel-batch's command line with CLI11 into a BatchOptions, then checks the option
 * combinations that the parser's own excludes and needs rules do not cover. AddOptions binds each
 * option to a field of the BatchOptions. After parsing, ParseBatchOptions hands --fetch to
 * CheckFetchAlone and every other run to CheckTogether, which calls CheckForwarding before
 * rejecting file names that start with "-". Every usage error is written once, by Complain or the
 * parser, and gives status 2; nullopt lets the run go on.
 */
#include "app/batch_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "app/shown_text.h"
#include "korvel_version.h"

namespace korvel {

namespace {

// --record N and --stop-after N: decimal only, leading zeros or not (010 is
// ten, where a C-style conversion reads octal), from 1 to `max`. Returns the
// complaint, empty when fine.
template <typename Number>
std::string ParseCount(const std::string& text, Number max, Number& count) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  // The sign is split off first, so "-5" reaches the range complaint below rather than "not a
  // whole number".
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return "not a whole number: " + Shown(text);
  }
  // Strips leading zeros but keeps at least one digit. "0010" becomes "10". For "000",
  // find_first_not_of gives npos, so the minimum with size-1 keeps "0", which then fails the range
  // check. Zero-padded input of any length parses this way.
  const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  Number value = 0;
  // Digits beyond Number's range make from_chars report result_out_of_range rather than wrap. For
  // an int, "99999999999" therefore gets the range complaint.
  const auto [end, error] = std::from_chars(significant.data(), significant.data() + significant.size(), value);
  if (negative || error != std::errc{} || value < 1 || value > max) {
    return "Value " + Shown(text) + " not in range 1 to " + std::to_string(max);
  }
  count = value;
  return {};
}

// The first argument before "--" that looks like an option and is none: most
// likely a file name starting with "-".
std::optional<std::string> UnknownDashArgument(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    // "-5" is passed over as a value, not taken for an unknown option.
    if (std::isdigit(static_cast<unsigned char>(arg[1])) != 0) continue;  // a negative number
    // A long option is compared up to its "=" ("--csv=x" gives "--csv"). A short one is compared
    // by its first two characters ("-kx" gives "-k").
    const std::string name = arg[1] == '-' ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
    if (app.get_option_no_throw(name) == nullptr) return arg;
  }
  return std::nullopt;
}

void AddOptions(CLI::App& app, BatchOptions& o) {
  // --version prints "korvel-batch " followed by the version number, and ends the parse with
  // status 0.
  app.set_version_flag("--version", std::string(kBatchProgram) + " " + kVersionNumber, "show the version and exit");
  auto* kiss = app.add_flag("--kiss", o.as_kiss, "read every input as a KISS capture");
  app.add_flag("--satnogs", o.as_satnogs, "read every input as a SatNOGS export")->excludes(kiss);
  app.add_option("--csv", o.csv, "write the CSV of all records to FILE (- for standard output)")->option_text("FILE");
  app.add_option("--log", o.log, "write the raw packet log to FILE (- for standard output)")->option_text("FILE");
  auto* report =
      app.add_option("--report", o.report, "write the telemetry report of one record to FILE (- for standard output)")
          ->option_text("FILE");
  // The option has no bound variable: the validator stores the count into o.record itself as it
  // checks. An empty result counts as valid.
  app.add_option("--record", "the record the report shows, 1 for the first (default)")
      ->option_text("N")
      ->check(CLI::Validator([&o](std::string& text) { return ParseCount(text, std::numeric_limits<int>::max(), o.record); }, ""))
      ->needs(report);
  // Every option with needs(tnc) makes the parser reject it when --tnc is not given.
  auto* tnc = app.add_option("--tnc", o.tnc, "receive live from a TNC's KISS TCP port instead of reading inputs")
                  ->option_text("HOST:PORT");
  app.add_option("--capture", o.capture,
                 "with --tnc: append every frame received, with its time, to the KISS capture FILE")
      ->option_text("FILE")
      ->needs(tnc);
  // Up to the largest signed 64-bit number, which every count of the engine holds.
  app.add_option("--stop-after", "with --tnc: end after N beacons")
      ->option_text("N")
      ->check(CLI::Validator(
          [&o](std::string& text) {
            // The signed maximum is taken as unsigned, so stop_after is at most
            // 9223372036854775807.
            return ParseCount(text, std::uint64_t{std::numeric_limits<std::int64_t>::max()}, o.stop_after);
          },
          ""))
      ->needs(tnc);
  app.add_flag("--forward", o.forward,
                               "forward beacons to the SatNOGS DB: with --tnc those captured (needs --capture), "
                               "else those of the KISS captures INPUT, each from where it was left; "
                               "a CAPTURE.rejected file as INPUT sends its frames again");
  app.add_flag("--forward-dry-run", o.forward_dry_run,
                               "print the requests forwarding INPUT would send on standard output, and send nothing");
  app.add_flag("--forward-restart", o.forward_restart,
               "with --forward: send a capture from its start when its .forwarded file is for another file, for other "
               "bytes, past its end, or damaged");
  app.add_option("--limits", o.limits,
                 "print a line for every value out of the limits in FILE (CHANNEL=RED_LOW,YELLOW_LOW,YELLOW_HIGH,"
                 "RED_HIGH) on standard output, and exit with status 3 when there is any")
      ->option_text("FILE");
  // INPUT is not marked required, so that --tnc and --fetch runs can go without it.
  // ParseBatchOptions demands it afterwards.
  app.add_option("INPUT", o.inputs, "KISS captures and SatNOGS exports");
  app.add_option("--fetch", o.fetch,
                 "bring the SatNOGS export FILE up to date from the SatNOGS database (NORAD_ID and the token: "
                 "see the manual), alone")
      ->option_text("FILE");
}

// --fetch FILE goes alone: it reads no inputs and writes FILE only.
std::optional<int> CheckFetchAlone(const CLI::App& app, const BatchOptions& o) {
  if (!o.inputs.empty()) {
    Complain("--fetch FILE reads no inputs: it brings FILE up to date (" + Shown(o.inputs[0]) + ")");
    return 2;
  }
  // Any option given at least once counts, whatever its value, except --fetch itself and the INPUT
  // positional.
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() > 0 && option->get_name() != "--fetch" && option->get_name() != "INPUT") {
      Complain(option->get_name() + " does not go with --fetch, which brings one file up to date");
      return 2;
    }
  }
  // "-" is refused as well as an empty name, because standard output cannot be replaced whole.
  if (o.fetch.empty() || o.fetch == "-") {
    Complain("--fetch needs a file name: the history is replaced whole, which standard output cannot be");
    return 2;
  }
  if (o.fetch.front() == '-') {
    Complain("--fetch is followed by " + Shown(o.fetch) + ", not a file name; a file name starting with \"-\" is written ./" +
             Shown(o.fetch));
    return 2;
  }
  return std::nullopt;
}

// Forwarding live sends the capture, its queue; forwarding files does
// nothing else, so that a run's outputs and its exit status say one thing.
std::optional<int> CheckForwarding(const CLI::App& app, const BatchOptions& o) {
  // Restarting is checked before the early return below, so a lone --forward-restart is still
  // refused.
  if (o.forward_restart && !o.Forwarding()) {
    Complain("--forward-restart goes with --forward");
    return 2;
  }
  if (!o.Forwarding()) return std::nullopt;
  if (o.Live()) {
    // A live run forwards only for real, from the capture it appends to.
    if (o.forward_dry_run) {
      Complain("--forward-dry-run shows what captures made earlier would send: korvel-batch --forward-dry-run FILE...");
      return 2;
    }
    if (o.capture.empty()) {
      Complain("--forward needs --capture FILE: the capture is the queue the frames are forwarded from, so that none is lost");
      return 2;
    }
    return std::nullopt;
  }
  // Only KISS captures can be forwarded. The file branch refuses an explicit --satnogs, but it
  // does not look at input extensions.
  if (app.count("--satnogs") > 0) {
    Complain("SatNOGS exports are never forwarded: their frames came from the SatNOGS DB");
    return 2;
  }
  for (const char* name : {"--csv", "--log", "--report", "--limits"}) {
    if (app.count(name) > 0) {
      Complain(std::string(name) + " does not go with forwarding captures; decode them in a run of their own");
      return 2;
    }
  }
  return std::nullopt;
}

// What the options say of each other beyond the parser's rules; the exit
// status when they do not go together.
std::optional<int> CheckTogether(const CLI::App& app, BatchOptions& o) {
  if (o.Live()) {
    if (!o.inputs.empty()) {
      Complain("--tnc and input files together: live reception reads no files (" + Shown(o.inputs[0]) + ")");
      return 2;
    }
    for (const char* name : {"--kiss", "--satnogs", "--report", "--limits"}) {
      if (app.count(name) > 0) {
        Complain(std::string(name) + " is for input files; it does not go with --tnc");
        return 2;
      }
    }
  }
  if (const auto status = CheckForwarding(app, o)) return status;
  // "--csv --log out.log in.kss" would take "--log" as the CSV's name and
  // out.log as an input.
  for (const auto& [option, path] : {std::pair<const char*, const std::string&>{"--csv", o.csv},
                                     {"--log", o.log}, {"--report", o.report}, {"--capture", o.capture},
                                     {"--limits", o.limits}}) {
    // A lone "-" is allowed, since it names standard output.
    if (path.size() > 1 && path.front() == '-') {
      Complain(std::string(option) + " is followed by " + Shown(path) +
               ", not a file name; a file name starting with \"-\" is written ./" + Shown(path));
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> ParseBatchOptions(int argc, char** argv, BatchOptions& options) {
  CLI::App app{"Decodes the KORVEL telemetry beacons of KISS captures and SatNOGS exports.\n"
               "Inputs are read by extension (\".csv\": SatNOGS, else KISS) unless --kiss or\n"
               "--satnogs says otherwise, in name order, into one set of records.\n"
               "A file name starting with \"-\" follows \"--\": korvel-batch -- -x.kss",
               kBatchProgram};
  // The part of the message that is the error's own text goes through Shown. Whatever the simple
  // formatter appends after it is kept as it stands.
  app.failure_message([](const CLI::App* parser, const CLI::Error& error) {
    const std::string text = CLI::FailureMessage::simple(parser, error);
    const std::size_t what = std::strlen(error.what());
    return Shown(text.substr(0, what)) + text.substr(what);
  });
  AddOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // A file name that looks like an option gets one clear line, not the
    // parser's complaint about a missing INPUT first.
    if (error.get_exit_code() != 0) {
      if (const auto dash = UnknownDashArgument(app, argc, argv)) {
        Complain(Shown(*dash) + " is no option; a file name starting with \"-\" follows \"--\" (" + kBatchProgram +
                 " -- " + Shown(*dash) + ") or starts with \"./\" (./" + Shown(*dash) + ")");
        return 2;
      }
    }
    // app.exit writes the parser's message. Any nonzero code it returns becomes the usage status
    // 2.
    return app.exit(error) == 0 ? 0 : 2;
  }
  // --fetch is checked before the INPUT requirement, because it must come with no inputs at all.
  if (app.count("--fetch") > 0) return CheckFetchAlone(app, options);
  // The missing INPUT is raised here through the parser, so its message has the parser's usual
  // form.
  if (!options.Live() && options.inputs.empty()) return app.exit(CLI::RequiredError("INPUT")) == 0 ? 0 : 2;
  return CheckTogether(app, options);
}

}  // namespace korvel
