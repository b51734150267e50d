// The bundle's catalogues are checked here before the toolkit parses them: their layout, and
// the plural rule in their header, read by the same grammar the toolkit's reader takes.
#include "application/cataloguecheck.h"

#include <cstdint>
#include <optional>

namespace tavro::application {

namespace {

constexpr std::uint32_t kMagic = 0x950412deu;
constexpr std::uint32_t kMagicSwapped = 0xde120495u;
constexpr std::size_t kHeaderBytes = 28;
constexpr std::string_view kPluralForms = "Plural-Forms:";

// The toolkit reads and computes a plural rule by recursion, one level per operator and
// several per parenthesis, and runs out of stack somewhere past 100,000 operators or 17,000
// parentheses deep. The bounds here are far under that and far over any language's rule (a
// few dozen operators, a few levels). kMaxDepth also bounds the reader's own recursion
// below: it counts parentheses and the branches of "?:".
constexpr int kMaxDepth = 100;
constexpr int kMaxPieces = 1000;  // operators and terms (n, numbers)
// A rule the toolkit cannot read is still parsed by it, up to its first fault: one no longer
// than this, with no more parentheses than kMaxDepth, is parsed well within the stack.
constexpr std::size_t kMaxUnreadableRuleBytes = 1000;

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
// Each reading also yields the largest value its expression can take: a form number the
// rule can give past its own count of forms is looked up by the toolkit as the first form,
// or as none at all.
class PluralRule {
 public:
  explicit PluralRule(std::string_view text) : text_(text) {}

  // nplurals=N; plural=EXPR; and nothing but blanks after it.
  bool Read() {
    std::uint32_t forms = 0;
    std::uint64_t most = 0;
    if (!Word("nplurals") || !Token("=") || !Number(&forms) || forms == 0 || forms > 100 ||
        !Token(";") || !Word("plural") || !Token("=") || !Expression(&most))
      return false;
    // Without its closing semicolon the toolkit does not read the rule and gives every
    // count the first form: right for a language of one form, a common slip of its
    // translators.
    const bool closed = Token(";");
    SkipBlanks();
    return at_ == text_.size() && (closed ? most < forms : forms == 1);
  }

 private:
  static constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};

  // The blanks the toolkit skips: those of the C locale but the line feed, which ends the
  // rule before it gets here.
  static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  }
  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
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
  // Counts one more operator or term; false past the bound.
  bool Piece() { return ++pieces_ <= kMaxPieces; }

  // Each reader below sets `most` to the largest value its expression can take.
  bool Expression(std::uint64_t* most) {
    if (!Or(most)) return false;
    if (!Token("?")) return true;
    std::uint64_t first = 0, second = 0;
    if (!Piece() || !Nested(&first) || !Token(":") || !Nested(&second)) return false;
    *most = first > second ? first : second;
    return true;
  }
  // An expression one level deeper: in parentheses or a branch of "?:".
  bool Nested(std::uint64_t* most) {
    if (++depth_ > kMaxDepth) return false;
    const bool ok = Expression(most);
    --depth_;
    return ok;
  }
  bool Or(std::uint64_t* most) {
    if (!And(most)) return false;
    while (Token("||")) {
      if (!Piece() || !And(most)) return false;
      *most = 1;
    }
    return true;
  }
  bool And(std::uint64_t* most) {
    if (!Equality(most)) return false;
    while (Token("&&")) {
      if (!Piece() || !Equality(most)) return false;
      *most = 1;
    }
    return true;
  }
  bool Equality(std::uint64_t* most) {
    if (!Relation(most)) return false;
    if (Token("==") || Token("!=")) {
      if (!Piece() || !Relation(most)) return false;
      *most = 1;
    }
    return true;
  }
  bool Relation(std::uint64_t* most) {
    if (!Remainder(most)) return false;
    if (Token("<=") || Token(">=") || Operator("<", "=") || Operator(">", "=")) {
      if (!Piece() || !Remainder(most)) return false;
      *most = 1;
    }
    return true;
  }
  // The divisor is a number other than 0, in parentheses or not: a remainder by zero has
  // no answer.
  bool Remainder(std::uint64_t* most) {
    if (!Primary(most)) return false;
    if (!Token("%")) return true;
    std::uint32_t divisor = 0;
    if (!Piece() || !Divisor(&divisor) || divisor == 0) return false;
    if (*most > divisor - 1) *most = divisor - 1;
    return true;
  }
  bool Divisor(std::uint32_t* value) {
    if (!Token("(")) return Piece() && Number(value);
    if (++depth_ > kMaxDepth) return false;
    const bool ok = Divisor(value) && Token(")");
    --depth_;
    return ok;
  }
  bool Primary(std::uint64_t* most) {
    if (Token("(")) return Nested(most) && Token(")");
    std::uint32_t value = 0;
    if (!Piece()) return false;
    if (Word("n")) {
      *most = kUnbounded;
      return true;
    }
    if (!Number(&value)) return false;
    *most = value;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;
  int pieces_ = 0;
};

// Whether any original of the table is a plural entry (singular and plural joined by a NUL):
// only such an entry makes the toolkit compute the plural rule.
bool HasPluralEntries(std::string_view bytes, bool bigEndian, std::uint64_t count,
                      std::uint64_t table) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = static_cast<std::size_t>(table + i * 8);
    const std::string_view original =
        bytes.substr(Word(bytes, entry + 4, bigEndian), Word(bytes, entry, bigEndian));
    if (original.find('\0') != std::string_view::npos) return true;
  }
  return false;
}

// The first "Plural-Forms:" in `header` that starts a line (any, when `lineStart` is false)
// and its rule: the text after it up to its line feed.
struct FoundRule {
  std::size_t at = std::string_view::npos;  // npos: none found
  std::optional<std::string_view> rule;     // nullopt: no line feed after it
};
FoundRule FindRule(std::string_view header, bool lineStart) {
  FoundRule found;
  for (std::size_t at = header.find(kPluralForms); at != std::string_view::npos;
       at = header.find(kPluralForms, at + 1)) {
    if (lineStart && at > 0 && header[at - 1] != '\n') continue;
    found.at = at;
    const std::size_t start = at + kPluralForms.size(), end = header.find('\n', start);
    if (end != std::string_view::npos) found.rule = header.substr(start, end - start);
    break;
  }
  return found;
}

// Whether the toolkit gives the right plural form with this header and parses it within its
// stack. It reads the header as text ended by the first NUL and takes as the rule whatever
// follows the first "Plural-Forms:" in it, at a line start or not, up to the line feed after
// it; later ones are not read. Without plural entries the rule is parsed but never used.
bool HeaderSuitsTheToolkit(std::string_view header, bool pluralEntries) {
  header = header.substr(0, header.find('\0'));
  const FoundRule read = FindRule(header, false);
  if (read.at == std::string_view::npos) return !pluralEntries;
  // Right when the rule read is usable and is the one of the header's own field (the first
  // line that starts with "Plural-Forms:"), not text that happens to hold the name.
  const std::string_view rule = read.rule ? *read.rule : header.substr(read.at);
  if (read.rule && IsUsablePluralRule(rule) && FindRule(header, true).rule == read.rule)
    return true;
  if (pluralEntries) return false;
  std::size_t opening = 0;
  for (const char c : rule) opening += c == '(';
  return rule.size() <= kMaxUnreadableRuleBytes && opening <= static_cast<std::size_t>(kMaxDepth);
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
  // The header entry (the empty original, sorted first) carries the plural rule and the
  // character set. Without it (or without strings at all) the toolkit knows neither.
  if (count == 0 || !FirstString(bytes, bigEndian, originals).empty()) return false;
  return HeaderSuitsTheToolkit(FirstString(bytes, bigEndian, translations),
                               HasPluralEntries(bytes, bigEndian, count, originals));
}

}  // namespace tavro::application
