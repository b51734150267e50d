// The lines of the query and update commands:
//   <id>::DELIMIT::<address>::DELIMIT::<ppd path>[:DK:<key>...]   (query line)
//   <id>::DELIMIT::<address>::DELIMIT::<ppd path><marker><argument>   (update line)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serverdata/sdm_types.h"

namespace tavro::cffilter {

constexpr size_t kMaxIdLength = 63;
constexpr size_t kMaxAddressLength = 31;
constexpr size_t kMaxPpdPathLength = 1019;
constexpr size_t kMaxKeyLength = 31;
constexpr size_t kMaxKeys = 64;
constexpr size_t kMaxUpdateCommandLength = 63;

struct QueryLine {
  // False when the line lacks a separator or the ".ppd", or a field is longer than the
  // program allows; then every field is empty, so the address test fails.
  bool valid = false;
  std::string id;
  std::string address;
  std::string ppdPath;
  std::vector<std::string> keys;  // requested PPD keys, without USEMIXEDMEDIA
  std::string updateWord;         // only without keys
};

QueryLine ParseQueryLine(const std::string& line);

struct UpdateLine {
  bool hasMarker = false;  // false ends the whole command with exit status 1
  bool fieldsValid = false;
  std::string id;
  std::string address;
  std::string ppdPath;
  std::string command;  // marker + argument, at most 63 characters
};

UpdateLine ParseUpdateLine(const std::string& line);

// The module's key list of a query line: each key with an empty value, then USEMIXEDMEDIA.
// Owns the texts; the module fills the values with texts of its own.
class KeyList {
 public:
  explicit KeyList(const std::vector<std::string>& keys);
  KeyList(const KeyList&) = delete;
  KeyList& operator=(const KeyList&) = delete;
  SDMKeyValueList* get() { return &list_; }

 private:
  std::vector<std::wstring> keys_;
  std::vector<SDMKeyValuePair> pairs_;
  SDMKeyValueList list_{};
};

// Each byte one character of the same value.
std::wstring WidenBytes(const std::string& text);

// Answers whether the system resolves an address for a host name.
using HostResolver = std::function<bool(const std::string& host)>;
bool ResolveHostNameWithSystem(const std::string& host);

// True for a dotted IPv4 address, or a host name for which `resolve` finds an address
// (tests pass their own, so that no name is ever sent to a name server).
bool isValidIpAddress(const char* text, const HostResolver& resolve = ResolveHostNameWithSystem);

}  // namespace tavro::cffilter
