// A folder tree as comparable text, to show two trees are the same byte for byte.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tavro::testing {

// Every entry below `top` (links not followed) by its relative path: "d" for a folder,
// "f:<bytes>" for a file, "l:<target>" for a link. Empty when `top` does not exist.
inline std::map<std::string, std::string> TreeSnapshot(const std::string& top) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(top, ec))) return tree;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), top).string();
    auto st = it->symlink_status();
    if (fs::is_symlink(st)) {
      tree[rel] = "l:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      tree[rel] = "d";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      tree[rel] = "f:" + bytes.str();
    }
  }
  return tree;
}

}  // namespace tavro::testing
