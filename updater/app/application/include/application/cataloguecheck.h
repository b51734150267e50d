// The check a message catalogue of the bundle passes before the toolkit reads it: a damaged
// or ruleless file must not take the program down or give a language the wrong plurals.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavro::application {

// The largest catalogue accepted; the updater's own are a few kilobytes.
constexpr std::size_t kMaxCatalogueBytes = 16u << 20;

// Whether `bytes` is a complete GNU message catalogue (.mo) that the toolkit can read
// safely: the magic number in either byte order, a known major revision, both string
// tables and the hash table inside the file, every string inside the file and ended by its
// NUL, and a header entry (the empty original, first) whose one "Plural-Forms:" line holds
// a rule the toolkit's reader takes ("nplurals=N; plural=EXPR;" with N of 1 to 100 and EXPR
// built from n, numbers, parentheses, ?:, ||, &&, ==, !=, <, <=, >, >= and % by a number
// other than 0). False for anything else (empty, cut short, no strings, tables or strings
// past the end, counts that overflow, no header or no usable rule) and for files larger
// than kMaxCatalogueBytes.
bool IsUsableCatalogue(std::string_view bytes);

// Whether `rule` (the text after "Plural-Forms:", without its line feed) is a plural rule
// of the form IsUsableCatalogue accepts.
bool IsUsablePluralRule(std::string_view rule);

}  // namespace tavro::application
