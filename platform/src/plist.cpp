// Property lists through libplist, as CoreFoundation reads and writes them.
#include "platform/plist.h"

#include "platform/atomicfile.h"
#include "platform/text_file.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace tavro::plist {

namespace {

// The property lists read here are a few kilobytes; a larger file is refused unread.
constexpr size_t kMaxPlistBytes = 8u * 1024u * 1024u;

// plist_t is itself a void pointer, so trees are held as unique_ptr<void> and released with
// plist_free.
struct NodeFree {
  void operator()(void* n) const {
    if (n) plist_free(static_cast<plist_t>(n));
  }
};
using NodePtr = std::unique_ptr<void, NodeFree>;

// Copies a libplist tree into Value recursively, to the depth the file nests; dates keep only
// their type, and any node type not listed leaves a default-constructed Value.
Value FromNode(plist_t node) {
  Value v;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      v.type = Type::Boolean;
      v.boolean = b != 0;
      break;
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      v.type = Type::Integer;
      v.integer = static_cast<int64_t>(u);  // libplist keeps negative values as their bit pattern
      break;
    }
    case PLIST_REAL:
      v.type = Type::Real;
      plist_get_real_val(node, &v.real);
      break;
    case PLIST_STRING: {
      uint64_t len = 0;
      // The length comes from libplist and is used in assign, so embedded NUL bytes are kept.
      const char* p = plist_get_string_ptr(node, &len);
      v.type = Type::String;
      if (p) v.bytes.assign(p, static_cast<size_t>(len));
      break;
    }
    case PLIST_DATA: {
      uint64_t len = 0;
      const char* p = plist_get_data_ptr(node, &len);
      v.type = Type::Data;
      if (p) v.bytes.assign(p, static_cast<size_t>(len));
      break;
    }
    case PLIST_DATE:
      v.type = Type::Date;
      break;
    case PLIST_ARRAY: {
      v.type = Type::Array;
      uint32_t n = plist_array_get_size(node);
      v.array.reserve(n);
      for (uint32_t i = 0; i < n; ++i) v.array.push_back(FromNode(plist_array_get_item(node, i)));
      break;
    }
    case PLIST_DICT: {
      v.type = Type::Dict;
      // libplist allocates the iterator and each key; both are released with std::free, the key
      // even on the final call, where item comes back null.
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        // Entries stay in file order as a vector of pairs; a repeated key is not merged.
        v.dict.emplace_back(key ? key : "", FromNode(item));
        std::free(key);
      }
      std::free(it);
      break;
    }
    default:
      break;
  }
  return v;
}

// Integers pass through uint64_t, so -1 goes out as 0xFFFFFFFFFFFFFFFF and FromNode reads it back
// as -1. Dates and unlisted types come out as an empty string node. Each child handed to append or
// set belongs to its parent, so only the root needs freeing.
plist_t ToNode(const Value& v) {
  switch (v.type) {
    case Type::Boolean:
      return plist_new_bool(v.boolean ? 1 : 0);
    case Type::Integer:
      return plist_new_uint(static_cast<uint64_t>(v.integer));
    case Type::Real:
      return plist_new_real(v.real);
    case Type::String:
      return plist_new_string(v.bytes.c_str());
    case Type::Data:
      return plist_new_data(v.bytes.data(), v.bytes.size());
    case Type::Array: {
      plist_t a = plist_new_array();
      for (const Value& item : v.array) plist_array_append_item(a, ToNode(item));
      return a;
    }
    case Type::Dict: {
      plist_t d = plist_new_dict();
      for (const auto& [key, item] : v.dict) plist_dict_set_item(d, key.c_str(), ToNode(item));
      return d;
    }
    default:
      return plist_new_string("");
  }
}

}  // namespace

Value Value::MakeInteger(int64_t v) {
  Value r;
  r.type = Type::Integer;
  r.integer = v;
  return r;
}
Value Value::MakeString(std::string_view s) {
  Value r;
  r.type = Type::String;
  r.bytes = s;
  return r;
}
Value Value::MakeData(std::string_view d) {
  Value r;
  r.type = Type::Data;
  r.bytes = d;
  return r;
}
Value Value::MakeArray() {
  Value r;
  r.type = Type::Array;
  return r;
}
Value Value::MakeDict() {
  Value r;
  r.type = Type::Dict;
  return r;
}

// Linear scan returning the first match, so with repeated keys the earlier entry wins; nullptr
// when no entry has the key.
const Value* Value::Find(std::string_view key) const {
  for (const auto& [k, v] : dict)
    if (k == key) return &v;
  return nullptr;
}

bool Parse(std::string_view bytes, Value& out, std::string* error) {
  // Fewer than 8 bytes cannot hold a binary plist header; the upper bound keeps the size within
  // the uint32_t length that plist_from_memory takes.
  if (bytes.size() < 8 || bytes.size() > 0x7fffffffu) {
    if (error) *error = "not a property list";
    return false;
  }
  plist_t raw = nullptr;
  // The return code is not read; a failed parse is seen as raw staying null. NodePtr frees the
  // tree once FromNode has copied it.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  NodePtr node(raw);
  if (!node) {
    if (error) *error = "not a valid property list";
    return false;
  }
  out = FromNode(raw);
  return true;
}

bool ReadFile(const std::string& path, Value& out, std::string* error) {
  // Property lists are settings, records and state: read as plain files only, so that a link
  // or a FIFO planted at the name is neither followed nor waited on.
  std::string bytes;
  // ReadPlain reads at most kMaxPlistBytes; a longer file counts as refused.
  switch (text_file::ReadPlain(path, kMaxPlistBytes, &bytes)) {
    case text_file::PlainFile::kRead:
      return Parse(bytes, out, error);
    case text_file::PlainFile::kMissing:
      if (error) *error = std::strerror(ENOENT);
      return false;
    case text_file::PlainFile::kRefused:
      if (error) *error = "not a plain file of at most 8 MiB";
      return false;
    case text_file::PlainFile::kFailed:
      break;
  }
  // kFailed lands here: the error is the one errno holds from the failed read, or EIO when errno
  // is 0.
  if (error) *error = std::strerror(errno != 0 ? errno : EIO);
  return false;
}

std::string ToXml(const Value& value) {
  NodePtr node(ToNode(value));
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(static_cast<plist_t>(node.get()), &xml, &len);
  // The returned length is used instead of a terminator; when conversion yields nothing, the
  // result is "".
  std::string result = xml ? std::string(xml, len) : std::string();
  if (xml) plist_to_xml_free(xml);
  return result;
}

bool WriteFileAtomic(const std::string& path, const Value& value) {
  // The whole value is turned into XML before the file is touched, then written with mode 0644
  // through atomicfile::ReplaceFile.
  return atomicfile::ReplaceFile(path, ToXml(value), 0644);
}

}  // namespace tavro::plist
