#include "export/output_path.h"

#include <algorithm>

#include "export/file_identity.h"

namespace korvel {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReplaceExtension(const std::string& file_name, const std::string& extension) {
  const std::size_t dot = file_name.find_last_of('.');
  // A leading dot names a hidden file; it starts no extension.
  if (dot == std::string::npos || dot == 0) return file_name + "." + extension;
  return file_name.substr(0, dot + 1) + extension;
}

std::string ExportPathFor(const std::string& input, const std::string& extension,
                          const std::vector<std::string>& other_inputs) {
  std::vector<std::string> inputs = other_inputs;
  inputs.push_back(input);
  // By name and by identity: "./x/b.csv" and "x/b.csv" are one file.
  const auto is_input = [&](const std::string& path) {
    return std::find(inputs.begin(), inputs.end(), path) != inputs.end() || IsOneOf(path, inputs);
  };
  const std::string folder = FolderOf(input);
  const std::string name = FileNameOf(input);
  std::string path = folder + ReplaceExtension(name, extension);
  if (!is_input(path)) return path;
  // Then "_decoded", "_decoded_2", ... until a name is no input.
  const std::string stem = folder + name.substr(0, name.find_last_of('.')) + "_decoded";
  for (std::size_t n = 1; n <= inputs.size() + 1; ++n) {
    path = stem;
    if (n > 1) {
      path += '_';
      path += std::to_string(n);
    }
    path += '.';
    path += extension;
    if (!is_input(path)) return path;
  }
  return {};  // not reached: there are fewer inputs than names tried
}

}  // namespace korvel
