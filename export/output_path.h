// Names of the files the exports write, formed from the input's name.
#pragma once

#include <string>
#include <vector>

namespace korvel {

// The file name with its last extension replaced by `extension` (no dot);
// a name without one gets it added. "pass.3.kss" gives "pass.3.csv".
std::string ReplaceExtension(const std::string& file_name, const std::string& extension);

// The export of `input` in the input's own folder: its name with the last
// extension replaced. Never the input itself nor one of `other_inputs`, by
// name or as the same file named another way: an export of "beacons.csv" to
// CSV is named "beacons_decoded.csv", or "beacons_decoded_2.csv" when that
// is an input too, and so on.
std::string ExportPathFor(const std::string& input, const std::string& extension,
                          const std::vector<std::string>& other_inputs = {});

// The folder part of a path with its final "/" ("" for a bare name), and
// the name after it.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

}  // namespace korvel
