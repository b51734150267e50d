// Parsing the query and update lines of command jobs, and the address test.
#include "query_line.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace tavro::cffilter {

namespace {

// Both separators are matched as plain substrings. The first kSeparator ends the id and the next
// ends the address, so any later occurrence stays in the rest.
const char kSeparator[] = "::DELIMIT::";
const char kKeySeparator[] = ":DK:";

// Tried in this order against the whole line, and the first word found wins. A line containing
// both UpdateTonerInfo and UpdateTrayInfo gets UpdateTonerInfo.
const char* const kUpdateWords[] = {"UpdateKPMasters", "UpdateTonerInfo", "UpdateTrayInfo",
                                    "UpdateDeviceLinkProfiles"};

// Tried in this order. The first marker in the list that occurs in the rest decides, even if
// another marker appears earlier in the text.
const char* const kUpdateMarkers[] = {
    "::UpdatePreviewCount::", "::UpdateVeltraneOptions::", "::UpdateColorProfiles::",
    "::GetNonTavroCalibration::", "::ServerValueFromDict::"};

// Splits "<id>::DELIMIT::<address>::DELIMIT::<rest>"; false without two separators.
bool SplitFields(const std::string& line, std::string* id, std::string* address,
                 std::string* rest) {
  size_t first = line.find(kSeparator);
  if (first == std::string::npos) return false;
  size_t addressStart = first + std::strlen(kSeparator);
  size_t second = line.find(kSeparator, addressStart);
  if (second == std::string::npos) return false;
  *id = line.substr(0, first);
  *address = line.substr(addressStart, second - addressStart);
  *rest = line.substr(second + std::strlen(kSeparator));
  return true;
}

// Limits are checked only after parsing, so one overlong field rejects the whole line instead of
// being cut.
bool FieldsFit(const std::string& id, const std::string& address, const std::string& ppdPath) {
  return id.size() <= kMaxIdLength && address.size() <= kMaxAddressLength &&
         ppdPath.size() <= kMaxPpdPathLength;
}

}  // namespace

QueryLine ParseQueryLine(const std::string& line) {
  QueryLine q;
  std::string id, address, rest;
  // A default-constructed QueryLine keeps valid false and every field empty.
  if (!SplitFields(line, &id, &address, &rest)) return {};

  // With keys, the PPD path is whatever precedes the first :DK:, with no .ppd check. Each key runs
  // to the next separator or to the end of the line.
  size_t keysAt = rest.find(kKeySeparator);
  if (keysAt != std::string::npos) {
    q.ppdPath = rest.substr(0, keysAt);
    size_t pos = keysAt;
    while (pos != std::string::npos) {
      size_t start = pos + std::strlen(kKeySeparator);
      size_t next = rest.find(kKeySeparator, start);
      std::string key =
          rest.substr(start, next == std::string::npos ? std::string::npos : next - start);
      // Empty keys, as from a trailing :DK:, are kept. A 65th key, or any key over 31 bytes,
      // rejects the line.
      if (key.size() > kMaxKeyLength || q.keys.size() == kMaxKeys) return {};
      q.keys.push_back(key);
      pos = next;
    }
  } else {
    // Without keys, the path is cut after the first ".ppd", so "/q.ppd::x" gives "/q.ppd".
    size_t ppd = rest.find(".ppd");
    if (ppd == std::string::npos) return {};
    q.ppdPath = rest.substr(0, ppd) + ".ppd";
    for (const char* word : kUpdateWords) {
      // The update word is searched in the whole line, id and address included.
      if (line.find(word) != std::string::npos) {
        q.updateWord = word;
        break;
      }
    }
  }
  if (!FieldsFit(id, address, q.ppdPath)) return {};
  q.id = id;
  q.address = address;
  q.valid = true;
  return q;
}

UpdateLine ParseUpdateLine(const std::string& line) {
  UpdateLine u;
  std::string id, address, rest;
  bool split = SplitFields(line, &id, &address, &rest);
  // Without both separators the whole line is searched, so hasMarker can be true while fieldsValid
  // stays false.
  if (!split) rest = line;

  size_t markerAt = std::string::npos;
  const char* marker = nullptr;
  for (const char* m : kUpdateMarkers) {
    markerAt = rest.find(m);
    if (markerAt != std::string::npos) {
      marker = m;
      break;
    }
  }
  if (marker == nullptr) return u;
  u.hasMarker = true;
  std::string argument = rest.substr(markerAt + std::strlen(marker));
  std::string ppdPath = rest.substr(0, markerAt);
  if (!split || !FieldsFit(id, address, ppdPath)) return u;

  // The markers without an argument stand alone; the command text has room for 63 bytes.
  bool takesArgument = std::strcmp(marker, "::UpdateVeltraneOptions::") != 0 &&
                       std::strcmp(marker, "::GetNonTavroCalibration::") != 0;
  // For "::UpdatePreviewCount::" with argument "12" the command is "::UpdatePreviewCount::12". A
  // marker taking no argument drops whatever follows it.
  u.command = marker;
  if (takesArgument) u.command += argument;
  // The limit counts bytes of marker plus argument. "::ServerValueFromDict::" is 23 bytes, leaving
  // 40 for its argument.
  if (u.command.size() > kMaxUpdateCommandLength) u.command.resize(kMaxUpdateCommandLength);
  u.id = id;
  u.address = address;
  u.ppdPath = ppdPath;
  u.fieldsValid = true;
  return u;
}

// keys_ is filled completely before any pointer into it is taken, so no later push_back can move
// the texts the pairs point to.
KeyList::KeyList(const std::vector<std::string>& keys) {
  for (const auto& k : keys) keys_.push_back(WidenBytes(k));
  keys_.push_back(L"USEMIXEDMEDIA");
  // One static empty text serves as the initial value of every pair.
  static wchar_t kEmpty[] = L"";
  for (auto& k : keys_) pairs_.push_back(SDMKeyValuePair{k.data(), kEmpty});
  // list_ points into pairs_. Copying is deleted, so these pointers stay with the object that owns
  // the vectors.
  list_.count = pairs_.size();
  list_.pairs = pairs_.data();
}

std::wstring WidenBytes(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  // Each byte becomes the code point of the same number, so 0xE9 becomes U+00E9, with no multibyte
  // decoding.
  for (unsigned char c : text) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

bool ResolveHostNameWithSystem(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Any getaddrinfo error, an unknown name included, counts as not resolvable. A result is only
  // checked for being non-empty, then freed.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool any = found != nullptr;
  freeaddrinfo(found);
  return any;
}

bool isValidIpAddress(const char* text, const HostResolver& resolve) {
  if (text == nullptr || *text == '\0') return false;
  in_addr v4;
  // Only dotted IPv4 is accepted without the resolver. An IPv6 literal goes to `resolve` like a
  // host name.
  if (inet_pton(AF_INET, text, &v4) == 1) return true;
  return resolve(text);
}

}  // namespace tavro::cffilter
