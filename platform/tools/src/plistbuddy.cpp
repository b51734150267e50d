// plistbuddy stand-in: prints one entry of an XML or binary property list.
//   plistbuddy -c "Print[ :KEY[:SUB...]]" FILE
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plist.h"

namespace {

using tavro::plist::Type;
using tavro::plist::Value;

// Prints v recursively, adding four spaces of indent per nesting level. A container's closing
// brace is indented to the container's own depth, and no trailing newline is printed; main adds
// it.
void PrintValue(const Value& v, int depth) {
  const std::string pad(static_cast<size_t>(depth) * 4, ' ');
  const std::string inner(static_cast<size_t>(depth + 1) * 4, ' ');
  switch (v.type) {
    case Type::String:
    case Type::Data:
      // Strings and data go out with fwrite over their full byte count, so embedded zero bytes are
      // printed too.
      std::fwrite(v.bytes.data(), 1, v.bytes.size(), stdout);
      break;
    case Type::Integer:
      std::printf("%" PRId64, v.integer);
      break;
    case Type::Real:
      std::printf("%f", v.real);
      break;
    case Type::Boolean:
      std::printf("%s", v.boolean ? "true" : "false");
      break;
    case Type::Date:
      std::printf("%s", v.bytes.c_str());
      break;
    case Type::Array:
      std::printf("Array {\n");
      for (const auto& item : v.array) {
        std::printf("%s", inner.c_str());
        PrintValue(item, depth + 1);
        std::printf("\n");
      }
      std::printf("%s}", pad.c_str());
      break;
    case Type::Dict:
      std::printf("Dict {\n");
      for (const auto& [key, item] : v.dict) {
        std::printf("%s%s = ", inner.c_str(), key.c_str());
        PrintValue(item, depth + 1);
        std::printf("\n");
      }
      std::printf("%s}", pad.c_str());
      break;
    case Type::None:
      break;
  }
}

// Follows ":A:B" through dictionaries (by key) and arrays (by index).
const Value* Lookup(const Value& root, const std::string& entry) {
  const Value* v = &root;
  size_t pos = 0;
  while (pos < entry.size()) {
    // Every step must begin with a colon, so "A:B" finds nothing while ":A:B" walks A and then B.
    if (entry[pos] != ':') return nullptr;
    const size_t next = entry.find(':', pos + 1);
    const std::string part =
        entry.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next == std::string::npos ? entry.size() : next;
    // Empty parts from "::" or a trailing colon are skipped, so ":A::B:" walks the same path as
    // ":A:B".
    if (part.empty()) continue;
    if (v->type == Type::Dict) {
      v = v->Find(part);
    } else if (v->type == Type::Array) {
      char* end = nullptr;
      // The whole part must parse as a decimal number below the array's size: ":items:2" picks the
      // third element, while ":items:2x" or ":items:9" in a three-element array finds nothing.
      const unsigned long index = std::strtoul(part.c_str(), &end, 10);
      if (*end != '\0' || index >= v->array.size()) return nullptr;
      v = &v->array[index];
    } else {
      return nullptr;
    }
    if (v == nullptr) return nullptr;
  }
  return v;
}

int Usage() {
  std::fprintf(stderr, "usage: plistbuddy -c \"Print[ :entry]\" file\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "-c") != 0) return Usage();
  const std::string command = argv[2];
  const std::string file = argv[3];
  // Only "Print" itself or "Print" followed by a blank is accepted; "Printx" and "print" are usage
  // errors.
  if (command.compare(0, 5, "Print") != 0 || (command.size() > 5 && command[5] != ' '))
    return Usage();
  // The entry is whatever follows "Print ", so both "Print" and "Print " leave it empty.
  std::string entry = command.size() > 6 ? command.substr(6) : std::string();
  // A quoted entry is taken without its quotes, as the real tool does.
  if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
    entry = entry.substr(1, entry.size() - 2);

  Value root;
  std::string error;
  if (!tavro::plist::ReadFile(file, root, &error)) {
    // A file that cannot be read is reported with the same message as a missing entry, with status
    // 1.
    std::fprintf(stderr, "Print: Entry, \"%s\", Does Not Exist\n", entry.c_str());
    return 1;
  }
  // An empty entry prints the whole property list.
  const Value* v = entry.empty() ? &root : Lookup(root, entry);
  if (v == nullptr) {
    std::fprintf(stderr, "Print: Entry, \"%s\", Does Not Exist\n", entry.c_str());
    return 1;
  }
  PrintValue(*v, 0);
  std::printf("\n");
  return 0;
}
