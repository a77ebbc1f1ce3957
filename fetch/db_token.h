// The SatNOGS database's API token: a secret. It comes from the variable
// KORVEL_SATNOGS_TOKEN or from a file only its owner may read (refused
// otherwise, as ssh refuses a private key), never from a command line; no
// message names it, only where it came from.
#pragma once

#include <string>
#include <string_view>

#include "input/file_status.h"

namespace korvel {

inline constexpr const char* kTokenVariable = "KORVEL_SATNOGS_TOKEN";

struct DbToken {
  std::string token;
  std::string source;  // "KORVEL_SATNOGS_TOKEN" or the file's path, for messages
};

// The token of KORVEL_SATNOGS_TOKEN when it is set, else the first line of
// `token_file`. Returns why there is none (naming the file or the
// variable); empty when `token` holds one.
std::string ReadDbToken(const std::string& token_file, DbToken& token);

// Puts `token` in `token_file`, made (its folders too, for the owner
// alone) or replaced whole, readable by its owner only from the start: it
// is never on disk with a wider mode. Returns why it could not be, naming
// the file and never the token; empty when written.
std::string WriteDbToken(const std::string& token_file, std::string_view token);

// Whether `text` can be a token: visible ASCII only, no blanks, as the
// database gives them (40 hex digits), and at most 256 characters. A
// header made of it cannot be split.
bool IsTokenText(std::string_view text);

}  // namespace korvel
