// The bundle's catalogues are checked here before the toolkit parses them: their layout, and
// the plural rule in their header, read by the same grammar the toolkit's reader takes.
#include "application/cataloguecheck.h"

#include <cstdint>

namespace tavro::application {

namespace {

constexpr std::uint32_t kMagic = 0x950412deu;
constexpr std::uint32_t kMagicSwapped = 0xde120495u;
constexpr std::size_t kHeaderBytes = 28;
constexpr std::string_view kPluralForms = "Plural-Forms:";

// Reads the 32-bit word at `offset` in the file's byte order.
std::uint32_t Word(std::string_view bytes, std::size_t offset, bool bigEndian) {
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i]));
  };
  return bigEndian ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3))
                   : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
}

// Whether the table of `count` (length, offset) pairs at `table` and every string it names
// lie inside the file, each string ended by a NUL. 64-bit sums: no count or offset can
// wrap around.
bool StringTableFits(std::string_view bytes, bool bigEndian, std::uint64_t count,
                     std::uint64_t table) {
  const std::uint64_t size = bytes.size();
  if (table > size || count > (size - table) / 8) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = static_cast<std::size_t>(table + i * 8);
    const std::uint64_t length = Word(bytes, entry, bigEndian);
    const std::uint64_t offset = Word(bytes, entry + 4, bigEndian);
    if (offset > size || length >= size - offset) return false;
    if (bytes[static_cast<std::size_t>(offset + length)] != '\0') return false;
  }
  return true;
}

// The string of table entry 0 (the tables were checked to fit).
std::string_view FirstString(std::string_view bytes, bool bigEndian, std::uint64_t table) {
  const std::size_t entry = static_cast<std::size_t>(table);
  return bytes.substr(Word(bytes, entry + 4, bigEndian), Word(bytes, entry, bigEndian));
}

// A recursive-descent reader of the plural rule. The toolkit's reader is narrower than C:
// no unary or additive operators, no chained comparisons or remainders; a rule it cannot
// read silently becomes "always the first form", so only what it reads is accepted here.
class PluralRule {
 public:
  explicit PluralRule(std::string_view text) : text_(text) {}

  // nplurals=N; plural=EXPR; and nothing but blanks after it.
  bool Read() {
    std::uint32_t forms = 0;
    if (!Word("nplurals") || !Token("=") || !Number(&forms) || forms == 0 || forms > 100 ||
        !Token(";") || !Word("plural") || !Token("=") || !Expression() || !Token(";"))
      return false;
    SkipBlanks();
    return at_ == text_.size();
  }

 private:
  // Nesting deeper than any language needs is refused before it can exhaust the stack.
  static constexpr int kMaxDepth = 32;

  void SkipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  bool Token(std::string_view token) {
    SkipBlanks();
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }
  // A token that must not run on into a longer one ("<" is not "<=", "n" is not "nplurals").
  bool Operator(std::string_view token, std::string_view notFollowedBy) {
    const std::size_t start = at_;
    if (!Token(token)) return false;
    if (at_ < text_.size() && notFollowedBy.find(text_[at_]) != std::string_view::npos) {
      at_ = start;
      return false;
    }
    return true;
  }
  bool Word(std::string_view word) {
    return Operator(word, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
  }
  // Up to nine digits: a larger number would overflow the toolkit's arithmetic.
  bool Number(std::uint32_t* value) {
    SkipBlanks();
    std::size_t digits = 0;
    *value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      if (++digits > 9) return false;
      *value = *value * 10 + static_cast<std::uint32_t>(text_[at_++] - '0');
    }
    return digits > 0;
  }

  bool Expression() {
    if (++depth_ > kMaxDepth) return false;
    bool ok = Or();
    if (ok && Token("?")) ok = Expression() && Token(":") && Expression();
    --depth_;
    return ok;
  }
  bool Or() {
    if (!And()) return false;
    while (Token("||"))
      if (!And()) return false;
    return true;
  }
  bool And() {
    if (!Equality()) return false;
    while (Token("&&"))
      if (!Equality()) return false;
    return true;
  }
  bool Equality() {
    if (!Relation()) return false;
    if (Token("==") || Token("!=")) return Relation();
    return true;
  }
  bool Relation() {
    if (!Remainder()) return false;
    if (Token("<=") || Token(">=") || Operator("<", "=") || Operator(">", "=")) return Remainder();
    return true;
  }
  // The divisor is a number other than 0: a remainder by zero has no answer.
  bool Remainder() {
    if (!Primary()) return false;
    if (!Token("%")) return true;
    std::uint32_t divisor = 0;
    return Number(&divisor) && divisor != 0;
  }
  bool Primary() {
    std::uint32_t ignored = 0;
    if (Token("(")) return Expression() && Token(")");
    return Word("n") || Number(&ignored);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

// The header's plural rule: the toolkit takes the first "Plural-Forms:" anywhere in the
// header, up to the line feed after it. Accepted only when that is the one such text, at
// the start of a line, with its line feed.
bool HeaderHasUsablePluralRule(std::string_view header) {
  const std::size_t at = header.find(kPluralForms);
  if (at == std::string_view::npos || (at > 0 && header[at - 1] != '\n')) return false;
  if (header.find(kPluralForms, at + 1) != std::string_view::npos) return false;
  const std::size_t start = at + kPluralForms.size();
  const std::size_t end = header.find('\n', start);
  if (end == std::string_view::npos) return false;
  return IsUsablePluralRule(header.substr(start, end - start));
}

}  // namespace

bool IsUsablePluralRule(std::string_view rule) { return PluralRule(rule).Read(); }

bool IsUsableCatalogue(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes || bytes.size() > kMaxCatalogueBytes) return false;
  bool bigEndian = false;
  if (Word(bytes, 0, false) == kMagicSwapped)
    bigEndian = true;
  else if (Word(bytes, 0, false) != kMagic)
    return false;
  // Major revisions 0 and 1 share the layout read here; a later one may not.
  if ((Word(bytes, 4, bigEndian) >> 16) > 1) return false;
  const std::uint64_t count = Word(bytes, 8, bigEndian);
  const std::uint64_t originals = Word(bytes, 12, bigEndian);
  const std::uint64_t translations = Word(bytes, 16, bigEndian);
  const std::uint64_t hashSize = Word(bytes, 20, bigEndian);
  const std::uint64_t hashTable = Word(bytes, 24, bigEndian);
  if (hashSize > 0 && (hashTable > bytes.size() || hashSize > (bytes.size() - hashTable) / 4))
    return false;
  if (!StringTableFits(bytes, bigEndian, count, originals) ||
      !StringTableFits(bytes, bigEndian, count, translations))
    return false;
  // The header entry (the empty original, sorted first) carries the plural rule. Without
  // strings there is no header, and the toolkit's plural lookups have no rule at all.
  if (count == 0 || !FirstString(bytes, bigEndian, originals).empty()) return false;
  return HeaderHasUsablePluralRule(FirstString(bytes, bigEndian, translations));
}

}  // namespace tavro::application
