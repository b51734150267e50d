// Reading installer packages: folders walked directly, archives through GNU tar.
#include "platform/package_format.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace tavro::package_format {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// An archive member name made relative ("./x/" gives "x"); false for names that could
// land outside the folder they are unpacked into.
bool NormalizeEntry(std::string name, std::string* out) {
  if (name.empty() || name[0] == '/') return false;
  while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (name == ".") name.clear();
  std::stringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "..") return false;
  }
  *out = name;
  return true;
}

}  // namespace

bool ParsePackageInfo(const std::string& text, PackageInfo* info, std::string* error) {
  PackageInfo parsed;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (key == "identifier") parsed.identifier = value;
    if (key == "version") parsed.version = value;
  }
  if (parsed.identifier.empty() || parsed.version.empty()) {
    if (error) *error = "PackageInfo lacks the identifier or the version";
    return false;
  }
  *info = parsed;
  return true;
}

bool Package::Open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  path_ = path;
  entries_.clear();
  infoMember_.clear();
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail("no such package: " + path);
  if (S_ISDIR(st.st_mode)) {
    archive_ = false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      // Below the folder by construction: taken from the text, not by resolving every
      // folder on the way for every entry (fs::relative reads each link on both paths).
      entries_.push_back(it->path().lexically_relative(path).string());
    }
    if (ec) return fail("cannot read package folder: " + ec.message());
    return true;
  }
  if (!S_ISREG(st.st_mode)) return fail("not a package: " + path);
  archive_ = true;
  process::Options options;
  options.captureError = true;
  process::Result listing = process::Run({"tar", "-tf", path}, options);
  if (!listing.succeeded()) return fail("cannot read package archive: " + Trim(listing.error));
  std::stringstream names(listing.output);
  std::string name;
  while (std::getline(names, name)) {
    std::string relative;
    if (!NormalizeEntry(name, &relative)) return fail("unsafe archive entry: " + name);
    if (relative == "PackageInfo") infoMember_ = name;
    if (!relative.empty()) entries_.push_back(relative);
  }
  return true;
}

bool Package::ReadInfo(PackageInfo* info, std::string* error) const {
  std::string text;
  if (!archive_) {
    std::ifstream in(path_ + "/PackageInfo");
    if (!in) {
      if (error) *error = "package has no PackageInfo";
      return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  } else {
    if (infoMember_.empty()) {
      if (error) *error = "package has no PackageInfo";
      return false;
    }
    process::Result r = process::Run({"tar", "-xOf", path_, "--", infoMember_});
    if (!r.succeeded()) {
      if (error) *error = "cannot read PackageInfo";
      return false;
    }
    text = r.output;
  }
  return ParsePackageInfo(text, info, error);
}

std::vector<std::string> Package::PayloadFiles() const {
  std::set<std::string> files;
  const std::string prefix = "Payload/";
  bool any = false;
  for (const auto& entry : entries_) {
    if (entry == "Payload") any = true;
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    any = true;
    std::string rest = entry.substr(prefix.size());
    // An archive may list a file without its folders; every folder on the way counts.
    for (size_t slash = rest.find('/'); slash != std::string::npos;
         slash = rest.find('/', slash + 1))
      files.insert("./" + rest.substr(0, slash));
    files.insert("./" + rest);
  }
  std::vector<std::string> out;
  if (any) out.push_back(".");
  out.insert(out.end(), files.begin(), files.end());
  return out;
}

std::string Package::Unpack(const std::string& workDir, std::string* error) const {
  if (!archive_) return path_;
  std::string target = workDir + "/package";
  std::error_code ec;
  if (!fs::create_directory(target, ec)) {
    if (error) *error = "cannot make " + target;
    return {};
  }
  process::Options options;
  options.captureError = true;
  // Entries were checked when the package was opened; tar itself also refuses to write
  // through links it made. The modes are the archive's, whatever the caller's umask: they are
  // what the package means its files to have.
  process::Result r = process::Run(
      {"tar", "-xf", path_, "-C", target, "--no-same-owner", "--same-permissions"}, options);
  if (!r.succeeded()) {
    if (error) *error = "cannot unpack the package: " + Trim(r.error);
    fs::remove_all(target, ec);
    return {};
  }
  return target;
}

}  // namespace tavro::package_format
