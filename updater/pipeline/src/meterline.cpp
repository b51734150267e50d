// curl's progress meter, read column by column.
#include "pipeline/meterline.h"

#include <wx/intl.h>

#include <array>
#include <cmath>
#include <vector>

namespace tavro::pipeline {

namespace {

constexpr std::size_t kMaxFields = 12;
constexpr std::size_t kMaxFieldChars = 31;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size() && fields.size() < kMaxFields) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    fields.push_back(line.substr(start, std::min(i - start, kMaxFieldChars)));
  }
  return fields;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A number read from a field's leading digits and points (the first point is the
// decimal one; reading stops at a second), and the first letter after it in the field.
struct Quantity {
  double value = 0;
  bool readable = false;
  char unit = 0;  // 0: no letter
};

Quantity ReadQuantity(std::string_view field) {
  Quantity q;
  std::size_t i = 0;
  double fraction = 0.1;
  bool point = false;
  for (; i < field.size() && (IsDigit(field[i]) || field[i] == '.'); ++i) {
    if (field[i] == '.') {
      if (point) break;
      point = true;
      continue;
    }
    const int digit = field[i] - '0';
    if (point) {
      q.value += digit * fraction;
      fraction /= 10;
    } else {
      q.value = q.value * 10 + digit;
    }
    q.readable = true;
  }
  for (std::size_t j = i; j < field.size(); ++j) {
    if (IsLetter(field[j])) {
      q.unit = field[j];
      break;
    }
  }
  return q;
}

// A size column in megabytes (1048576 bytes), as curl prints it.
double SizeInMB(const Quantity& q) {
  switch (q.unit) {
    case 'k':
    case 'K':
      return q.value / 1024;
    case 'M':
    case 'm':
      return q.value;
    case 'G':
    case 'g':
      return q.value * 1024;
    case 'T':
    case 't':
      return q.value * 1024 * 1024;
    case 'P':
    case 'p':
      return q.value * 1024 * 1024 * 1024;
    default:
      return q.value / (1024 * 1024);
  }
}

Quantity FieldQuantity(const std::vector<std::string_view>& fields, std::size_t index) {
  return index < fields.size() ? ReadQuantity(fields[index]) : Quantity{};
}

// The unit shown for a speed one step larger than `unit`.
char NextSpeedUnit(char unit) {
  switch (unit) {
    case ' ':
      return 'k';
    case 'k':
      return 'M';
    case 'M':
    case 'm':
      return 'G';
    case 'G':
      return 'T';
    default:
      return 'P';
  }
}

wxString FieldText(std::string_view field) {
  const std::string bytes(field);
  wxString text = wxString::FromUTF8(bytes.c_str(), bytes.size());
  // curl writes ASCII; anything else is shown byte for byte rather than dropped.
  if (text.empty() && !bytes.empty()) text = wxString::From8BitData(bytes.c_str(), bytes.size());
  return text;
}

// The row wraps its text at blanks only; the speed and its unit are joined by this one.
const wxUniChar kNoBreakSpace(0x00A0);
constexpr std::size_t kUnitPiece = 4;

// The translated sentence with each "%s" replaced by the next piece, in order. The
// translation is never used as a format: a catalogue cannot make it read arguments
// that are not there. A blank just before the unit's piece becomes a no-break space, so
// that the unit never starts a line of its own below its figure.
wxString FillPieces(const wxString& sentence, const std::array<wxString, 5>& pieces) {
  wxString out;
  std::size_t next = 0;
  auto pieceAt = [&](std::size_t i) {
    return sentence[i] == '%' && i + 1 < sentence.length() && sentence[i + 1] == 's' &&
           next < pieces.size();
  };
  for (std::size_t i = 0; i < sentence.length(); ++i) {
    if (pieceAt(i)) {
      out += pieces[next++];
      ++i;
    } else if (sentence[i] == ' ' && next == kUnitPiece && i + 1 < sentence.length() &&
               pieceAt(i + 1)) {
      out += kNoBreakSpace;
    } else {
      out += sentence[i];
    }
  }
  return out;
}

}  // namespace

wxString FormatMeterLine(std::string_view line, int packageMB, MeterSpeedWatch& watch,
                         long* percent) {
  *percent = 0;
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.empty()) return wxString();

  // Column 0 must be a whole number: headers and error texts end here.
  for (char c : fields[0]) {
    if (!IsDigit(c)) return wxString();
  }

  const double total = SizeInMB(FieldQuantity(fields, 1));
  const double offset = packageMB > total ? std::trunc(packageMB - total) : 0.0;
  const double done = offset + SizeInMB(FieldQuantity(fields, 3));
  // Also a line before curl knows the total (the offset is then the whole package), a
  // package under 1 MB and a size that is not a number.
  if (done >= packageMB) return wxString();

  const Quantity speedField = FieldQuantity(fields, 11);
  double speed = speedField.readable ? speedField.value : 0.0;
  // One spelling per unit, whether curl wrote the letter or the speed was scaled here: the
  // self-update's row and a driver's row read alike.
  char unit = ' ';
  if (speedField.readable) {
    switch (speedField.unit) {
      case 'k':
      case 'K':
        unit = 'k';
        break;
      case 'M':
      case 'm':
        unit = 'M';
        break;
      case 'G':
      case 'T':
      case 'P':
        unit = speedField.unit;
        break;
      default:
        break;
    }
  }

  if (speed == 0 && watch.lastSpeed == 0) {
    ++watch.zeroSpeedCount;
  } else {
    watch.zeroSpeedCount = 0;
    watch.lastSpeed = speed >= 2147483647.0 ? 2147483647 : static_cast<int>(speed);
  }

  if (speed > 1024) {
    speed /= 1024;
    unit = NextSpeedUnit(unit);
  }

  const std::array<wxString, 5> pieces = {
      wxString::Format(wxS("%.1f"), done),
      wxString::Format(wxS("%d"), packageMB),
      fields.size() > 10 ? FieldText(fields[10]) : wxString(),
      wxString::Format(wxS("%.1f"), speed),
      unit == ' ' ? wxString(kNoBreakSpace) : wxString(wxUniChar(static_cast<unsigned char>(unit))),
  };
  *percent = static_cast<long>(done * 100 / packageMB);
  return FillPieces(wxGetTranslation(wxS("%s MB of %s MB, approximately %s left at %s %sB/s")),
                    pieces);
}

void MeterLineSplitter::Feed(std::string_view bytes) {
  // Drop what was handed on already before the buffer grows.
  if (start_ > 0 && start_ >= pending_.size() / 2) {
    pending_.erase(0, start_);
    start_ = 0;
  }
  pending_.append(bytes.data(), bytes.size());
}

bool MeterLineSplitter::Next(std::string* line) {
  const std::size_t available = pending_.size() - start_;
  const std::size_t cr = pending_.find('\r', start_);
  if (cr != std::string::npos && cr - start_ <= kMaxLineBytes) {
    line->assign(pending_, start_, cr - start_);
    start_ = cr + 1;
    return true;
  }
  if (available > kMaxLineBytes) {
    line->assign(pending_, start_, kMaxLineBytes);
    start_ += kMaxLineBytes;
    return true;
  }
  return false;
}

std::string MeterLineSplitter::TakeRest() {
  std::string rest = pending_.substr(start_);
  pending_.clear();
  start_ = 0;
  return rest;
}

}  // namespace tavro::pipeline
