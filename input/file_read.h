// Reading input files: opened read-only, never written.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "input/read_context.h"

namespace korvel {

// The whole file into `content`.
FileStatus ReadWholeFile(const std::string& path, std::string& content);

// The file in pieces of up to `piece_size` bytes, each handed to `consume`;
// memory stays small whatever the file's size.
FileStatus ReadFileInPieces(const std::string& path, std::size_t piece_size,
                            const std::function<void(std::span<const std::uint8_t>)>& consume);

}  // namespace korvel
