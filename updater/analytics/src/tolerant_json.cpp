// Brings lenient JSON text to strict JSON in one pass, then lets the JSON library parse it.
#include "tolerant_json.h"

#include <cctype>
#include <string>
#include <vector>

namespace tavro::analytics {

namespace {

// Limit on open brackets. The 513th nested opener stops reading.
constexpr size_t kMaxDepth = 512;

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Walks the text once, copying only accepted tokens to out_. open_ is the stack of unclosed '{'
// and '[': it is used to match closers as they come and to close whatever is left at the end.
class Normalizer {
 public:
  explicit Normalizer(std::string_view text) : text_(text) {}

  // Reading ends at the text's end, at a Stop, or once errors exceed kMaxTolerantErrors, so at
  // most 31 are counted. A stopped run keeps its brackets open, but it already has an error, so it
  // is refused anyway.
  void Run() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    while (pos_ < text_.size() && errors_ <= kMaxTolerantErrors && !stopped_) Step();
    // Brackets still open at the end are closed: the tolerated truncation.
    while (!stopped_ && !open_.empty()) {
      out_.push_back(open_.back() == '{' ? '}' : ']');
      open_.pop_back();
    }
  }

  int errors() const { return errors_; }
  const std::string& output() const { return out_; }

 private:
  void Error() { ++errors_; }
  void Stop() {
    Error();
    stopped_ = true;
  }

  // Handles one token per call. White space and both comment forms add nothing to the output.
  void Step() {
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos_;
      return;
    }
    if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      const size_t end = text_.find('\n', pos_);
      // A line comment with no final line feed runs to the end of the text.
      pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      return;
    }
    if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      const size_t end = text_.find("*/", pos_ + 2);
      if (end == std::string_view::npos) return Stop();
      pos_ = end + 2;
      return;
    }
    if (c == '"') return String();
    // Only white space and comments may stand between the pieces of one string.
    lastWasString_ = false;
    switch (c) {
      case '{':
      case '[':
        if (open_.size() >= kMaxDepth) return Stop();
        open_.push_back(c);
        out_.push_back(c);
        ++pos_;
        return;
      case '}':
      case ']':
        // A closer with no opener, or one that does not match the innermost opener, counts as an
        // error and is dropped. For example, "[}" gives one error and no output for '}'.
        if (open_.empty() || (open_.back() == '{') != (c == '}')) {
          Error();
        } else {
          open_.pop_back();
          out_.push_back(c);
        }
        ++pos_;
        return;
      // Commas and colons are copied unchecked. A misplaced one is left for the JSON library to
      // refuse.
      case ',':
      case ':':
        out_.push_back(c);
        ++pos_;
        return;
      default:
        break;
    }
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return Number();
    if (IsWordChar(c)) return Word();
    // Any other character, such as a single quote or '#', counts as one error and is skipped.
    Error();
    ++pos_;
  }

  // The contents are copied raw, escapes included. A backslash takes the next character with it,
  // so \" does not end the piece; the library checks the escapes later.
  void String() {
    size_t i = pos_ + 1;
    std::string piece;
    for (;;) {
      if (i >= text_.size()) return Stop();
      const char c = text_[i];
      if (c == '"') break;
      piece.push_back(c);
      if (c == '\\') {
        if (i + 1 >= text_.size()) return Stop();
        piece.push_back(text_[i + 1]);
        ++i;
      }
      ++i;
    }
    // Joining example: after "ab" the output ends with ab and a quote. Reading "cd" removes that
    // quote and appends cd plus a quote, giving "abcd".
    if (lastWasString_) {
      out_.pop_back();  // the closing quote of the previous piece
    } else {
      out_.push_back('"');
    }
    out_ += piece;
    out_.push_back('"');
    lastWasString_ = true;
    pos_ = i + 1;
  }

  // Takes the longest run of digits, signs, dots and e/E without checking its form. "1-2" is
  // copied as it stands and the library refuses it.
  void Number() {
    size_t i = pos_;
    while (i < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[i])) || text_[i] == '-' ||
            text_[i] == '+' || text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
    }
    out_.append(text_.substr(pos_, i - pos_));
    pos_ = i;
  }

  // The word is lowercased, so TRUE becomes true. Any other word, NaN for instance, is an error. A
  // word starting with a digit never reaches here, because Number takes it.
  void Word() {
    size_t i = pos_;
    while (i < text_.size() && IsWordChar(text_[i])) ++i;
    std::string word(text_.substr(pos_, i - pos_));
    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (word == "true" || word == "false" || word == "null") {
      out_ += word;
    } else {
      Error();
    }
    pos_ = i;
  }

  // A view only: the caller's text must outlive the Normalizer.
  std::string_view text_;
  size_t pos_ = 0;
  std::string out_;
  std::vector<char> open_;
  int errors_ = 0;
  bool stopped_ = false;
  // Set after a string and cleared by any other token. White space and comments leave it as it is,
  // which lets pieces separated by them join.
  bool lastWasString_ = false;
};

}  // namespace

// Any error refuses the text before the library sees it. Otherwise the library parses without
// exceptions, and a discarded result also answers false with *value untouched.
bool ReadTolerantJson(std::string_view text, nlohmann::json* value, int* errors) {
  Normalizer normalizer(text);
  normalizer.Run();
  if (errors != nullptr) *errors = normalizer.errors();
  if (normalizer.errors() > 0) return false;
  nlohmann::json parsed = nlohmann::json::parse(normalizer.output(), nullptr, false);
  if (parsed.is_discarded()) return false;
  *value = std::move(parsed);
  return true;
}

}  // namespace tavro::analytics
