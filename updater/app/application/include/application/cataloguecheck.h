// The check a message catalogue of the bundle passes before the toolkit reads it: a damaged
// or ruleless file must not take the program down or give a language the wrong plurals.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavro::application {

// The largest catalogue accepted; the updater's own are a few kilobytes.
constexpr std::size_t kMaxCatalogueBytes = 16u << 20;

// Whether `bytes` is a complete GNU message catalogue (.mo) that the toolkit reads safely
// and right: the magic number in either byte order, a known major revision, both string
// tables and the hash table inside the file, every string inside the file and ended by its
// NUL, and a header entry (the empty original, first). The header is read as the toolkit
// reads it: up to its first NUL, its rule being the text after the first "Plural-Forms:" up
// to the line feed after it. When the catalogue has plural entries, that rule must be one
// IsUsablePluralRule accepts and the one of the header's own "Plural-Forms:" line (the first
// that starts a line); without plural entries the toolkit never computes the rule, and
// none, or one it cannot read, is accepted as long as it is short enough to be parsed
// safely. False for anything else (empty, cut short, no strings, tables or strings past the
// end, counts that overflow, no header, a rule that gives a wrong plural) and for files
// larger than kMaxCatalogueBytes.
bool IsUsableCatalogue(std::string_view bytes);

// Whether `rule` (the text after "Plural-Forms:", without its line feed) gives the right
// plural form when the toolkit reads it: "nplurals=N; plural=EXPR;" with N of 1 to 100 and
// EXPR built from n, numbers, parentheses, ?:, ||, &&, ==, !=, <, <=, >, >= and % by a
// number other than 0 (in parentheses or not), at most 100 levels deep in parentheses and
// "?:" branches and of at most 1000 operators and terms, that can give no form number past
// N - 1; blanks are those of the C locale. With N of 1 the closing semicolon may be missing:
// the toolkit then reads no rule and gives the first form, the only one.
bool IsUsablePluralRule(std::string_view rule);

}  // namespace tavro::application
