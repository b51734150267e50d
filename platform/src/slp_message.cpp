// Encoding and bounded parsing of SLP version 2 messages.
#include "platform/slp_message.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace tavro::slp {
namespace {

// Fixed part of the header: version, function, length (3), flags (2), next extension
// offset (3), XID (2), language tag length (2).
constexpr size_t kFixedHeader = 14;
constexpr size_t kExtensionHeader = 5;  // identifier (2), next offset (3)
constexpr size_t kAuthBlockFixed = 10;  // descriptor, length, timestamp, SPI length
constexpr uint32_t kMax24 = 0xFFFFFF;

constexpr uint16_t kFlagOverflow = 0x8000;
constexpr uint16_t kFlagFresh = 0x4000;
constexpr uint16_t kFlagRequestMulticast = 0x2000;
constexpr uint16_t kReservedMask = 0x1FFF;

// Reads big-endian fields from [pos, end) of a buffer; every read checks the room left
// first and, once one fails, all later reads fail too, so a parse can read a whole
// structure and look at ok() once.
class Reader {
 public:
  Reader(std::string_view bytes, size_t pos, size_t end) : bytes_(bytes), pos_(pos), end_(end) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t left() const { return ok_ ? end_ - pos_ : 0; }
  bool atEnd() const { return ok_ && pos_ == end_; }

  uint32_t Uint(size_t width) {
    if (!Need(width)) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(bytes_[pos_ + i]);
    pos_ += width;
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Uint(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Uint(2)); }
  uint32_t U32() { return Uint(4); }

  std::string Bytes(size_t n) {
    if (!Need(n)) return std::string();
    std::string s(bytes_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  // A text preceded by its 16-bit length.
  std::string Text() {
    const size_t n = U16();
    return Bytes(n);
  }
  void Fail() { ok_ = false; }

 private:
  bool Need(size_t n) {
    if (!ok_ || n > end_ - pos_) {
      ok_ = false;
      return false;
    }
    return true;
  }

  std::string_view bytes_;
  size_t pos_;
  size_t end_;
  bool ok_ = true;
};

class Writer {
 public:
  void Uint(uint32_t v, size_t width) {
    for (size_t i = width; i-- > 0;) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void U8(uint8_t v) { Uint(v, 1); }
  void U16(uint16_t v) { Uint(v, 2); }
  void U32(uint32_t v) { Uint(v, 4); }
  void Bytes(std::string_view s) { out_.append(s.data(), s.size()); }
  void Text(std::string_view s) {
    if (s.size() > 0xFFFF) {
      SetError(Error::FieldTooLong);
      return;
    }
    U16(static_cast<uint16_t>(s.size()));
    Bytes(s);
  }
  void SetError(Error e) {
    if (error_ == Error::None) error_ = e;
  }
  Error error() const { return error_; }
  std::string& out() { return out_; }

 private:
  std::string out_;
  Error error_ = Error::None;
};

// --- authentication blocks ---

// Parses `count` blocks. Each block states its own length, which must hold its fixed
// part and its SPI and stay inside what is left of the message.
Error ReadAuthBlocks(Reader& r, size_t count, std::vector<AuthBlock>* out) {
  for (size_t i = 0; i < count; ++i) {
    AuthBlock block;
    block.descriptor = r.U16();
    const size_t length = r.U16();
    if (!r.ok()) return Error::Truncated;
    if (length < kAuthBlockFixed) return Error::BadAuthBlock;
    block.timestamp = r.U32();
    const size_t spiLength = r.U16();
    if (spiLength > length - kAuthBlockFixed) return Error::BadAuthBlock;
    block.spi = r.Bytes(spiLength);
    block.authenticator = r.Bytes(length - kAuthBlockFixed - spiLength);
    if (!r.ok()) return Error::Truncated;
    out->push_back(std::move(block));
  }
  return Error::None;
}

Error ReadAuthList(Reader& r, std::vector<AuthBlock>* out) {
  const size_t count = r.U8();
  if (!r.ok()) return Error::Truncated;
  return ReadAuthBlocks(r, count, out);
}

void WriteAuthList(Writer& w, const std::vector<AuthBlock>& auths) {
  if (auths.size() > 0xFF) {
    w.SetError(Error::TooManyItems);
    return;
  }
  w.U8(static_cast<uint8_t>(auths.size()));
  for (const AuthBlock& b : auths) {
    const size_t length = kAuthBlockFixed + b.spi.size() + b.authenticator.size();
    if (length > 0xFFFF) {
      w.SetError(Error::FieldTooLong);
      return;
    }
    w.U16(b.descriptor);
    w.U16(static_cast<uint16_t>(length));
    w.U32(b.timestamp);
    w.Text(b.spi);
    w.Bytes(b.authenticator);
  }
}

// --- bodies ---

// A reply with a non-zero error code may end right after the code.
bool EndsAfterError(Reader& r, uint16_t errorCode) { return errorCode != 0 && r.atEnd(); }

Error ReadBody(Reader& r, SrvRqst* m) {
  m->prList = r.Text();
  m->serviceType = r.Text();
  m->scopes = r.Text();
  m->predicate = r.Text();
  m->spi = r.Text();
  return r.ok() ? Error::None : Error::Truncated;
}

Error ReadBody(Reader& r, AttrRqst* m) {
  m->prList = r.Text();
  m->url = r.Text();
  m->scopes = r.Text();
  m->tags = r.Text();
  m->spi = r.Text();
  return r.ok() ? Error::None : Error::Truncated;
}

Error ReadBody(Reader& r, SrvRply* m) {
  m->errorCode = r.U16();
  if (!r.ok()) return Error::Truncated;
  if (EndsAfterError(r, m->errorCode)) return Error::None;
  const size_t count = r.U16();
  if (!r.ok()) return Error::Truncated;
  // Each entry takes at least 6 bytes: refuse a count the datagram cannot hold before
  // reserving anything for it.
  if (count > r.left() / 6) return Error::Truncated;
  m->urls.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    UrlEntry e;
    e.reserved = r.U8();
    e.lifetime = r.U16();
    e.url = r.Text();
    if (!r.ok()) return Error::Truncated;
    const Error auth = ReadAuthList(r, &e.auths);
    if (auth != Error::None) return auth;
    m->urls.push_back(std::move(e));
  }
  return Error::None;
}

Error ReadBody(Reader& r, AttrRply* m) {
  m->errorCode = r.U16();
  if (!r.ok()) return Error::Truncated;
  if (EndsAfterError(r, m->errorCode)) return Error::None;
  m->attributes = r.Text();
  if (!r.ok()) return Error::Truncated;
  return ReadAuthList(r, &m->auths);
}

Error ReadBody(Reader& r, DAAdvert* m) {
  m->errorCode = r.U16();
  if (!r.ok()) return Error::Truncated;
  if (EndsAfterError(r, m->errorCode)) return Error::None;
  m->bootTimestamp = r.U32();
  m->url = r.Text();
  m->scopes = r.Text();
  m->attributes = r.Text();
  m->spiList = r.Text();
  if (!r.ok()) return Error::Truncated;
  return ReadAuthList(r, &m->auths);
}

void WriteBody(Writer& w, const SrvRqst& m) {
  w.Text(m.prList);
  w.Text(m.serviceType);
  w.Text(m.scopes);
  w.Text(m.predicate);
  w.Text(m.spi);
}

void WriteBody(Writer& w, const AttrRqst& m) {
  w.Text(m.prList);
  w.Text(m.url);
  w.Text(m.scopes);
  w.Text(m.tags);
  w.Text(m.spi);
}

void WriteBody(Writer& w, const SrvRply& m) {
  w.U16(m.errorCode);
  if (m.urls.size() > 0xFFFF) {
    w.SetError(Error::TooManyItems);
    return;
  }
  w.U16(static_cast<uint16_t>(m.urls.size()));
  for (const UrlEntry& e : m.urls) {
    w.U8(e.reserved);
    w.U16(e.lifetime);
    w.Text(e.url);
    WriteAuthList(w, e.auths);
  }
}

void WriteBody(Writer& w, const AttrRply& m) {
  w.U16(m.errorCode);
  w.Text(m.attributes);
  WriteAuthList(w, m.auths);
}

void WriteBody(Writer& w, const DAAdvert& m) {
  w.U16(m.errorCode);
  w.U32(m.bootTimestamp);
  w.Text(m.url);
  w.Text(m.scopes);
  w.Text(m.attributes);
  w.Text(m.spiList);
  WriteAuthList(w, m.auths);
}

bool BodyFor(uint8_t function, Body* body) {
  switch (function) {
    case static_cast<uint8_t>(Function::SrvRqst):
      *body = SrvRqst();
      return true;
    case static_cast<uint8_t>(Function::SrvRply):
      *body = SrvRply();
      return true;
    case static_cast<uint8_t>(Function::AttrRqst):
      *body = AttrRqst();
      return true;
    case static_cast<uint8_t>(Function::AttrRply):
      *body = AttrRply();
      return true;
    case static_cast<uint8_t>(Function::DAAdvert):
      *body = DAAdvert();
      return true;
    default:
      return false;
  }
}

// The parts of a datagram's header that the reply checks look at before the body.
struct Prelude {
  uint8_t function = 0;
  uint16_t xid = 0;
};

// Checks the version and the length and reads the function and XID.
Error ReadPrelude(std::string_view d, Prelude* p) {
  if (d.size() < kFixedHeader) {
    // Name the plainer fault when the first bytes already show it.
    if (!d.empty() && static_cast<uint8_t>(d[0]) != kVersion) return Error::BadVersion;
    return Error::Truncated;
  }
  Reader r(d, 0, d.size());
  if (r.U8() != kVersion) return Error::BadVersion;
  p->function = r.U8();
  if (r.Uint(3) != d.size()) return Error::LengthMismatch;
  r.U16();    // flags
  r.Uint(3);  // next extension offset
  p->xid = r.U16();
  return Error::None;
}

// Parses the header's remaining fields, the body and the extensions; the prelude is read.
Error ParseRest(std::string_view d, const Prelude& prelude, Message* out) {
  Message m;
  if (!BodyFor(prelude.function, &m.body)) return Error::UnsupportedFunction;

  Reader h(d, 5, d.size());
  const uint16_t flags = h.U16();
  const size_t firstExtension = h.Uint(3);
  m.header.overflow = (flags & kFlagOverflow) != 0;
  m.header.fresh = (flags & kFlagFresh) != 0;
  m.header.requestMulticast = (flags & kFlagRequestMulticast) != 0;
  m.header.reservedFlags = flags & kReservedMask;
  m.header.xid = h.U16();
  m.header.language = h.Text();
  if (!h.ok()) return Error::Truncated;
  const size_t bodyStart = h.pos();

  // The body runs up to the first extension, or to the end without one. Every extension
  // must begin past the previous one's header and leave room for its own header, so the
  // chain always moves forward and ends inside the message.
  size_t bodyEnd = d.size();
  if (firstExtension != 0) {
    if (firstExtension < bodyStart || firstExtension > d.size() - kExtensionHeader)
      return Error::BadExtension;
    bodyEnd = firstExtension;
    size_t at = firstExtension;
    while (true) {
      Reader x(d, at, d.size());
      Extension e;
      e.id = x.U16();
      const size_t next = x.Uint(3);
      const size_t dataStart = at + kExtensionHeader;
      size_t dataEnd = d.size();
      if (next != 0) {
        if (next < dataStart || next > d.size() - kExtensionHeader) return Error::BadExtension;
        dataEnd = next;
      }
      e.data.assign(d.substr(dataStart, dataEnd - dataStart));
      m.header.extensions.push_back(std::move(e));
      if (next == 0) break;
      at = next;
    }
  }

  Reader r(d, bodyStart, bodyEnd);
  const Error body = std::visit([&r](auto& b) { return ReadBody(r, &b); }, m.body);
  if (body != Error::None) return body;
  if (!r.atEnd()) return Error::TrailingBytes;
  *out = std::move(m);
  return Error::None;
}

}  // namespace

const char* Describe(Error error) {
  switch (error) {
    case Error::None:
      return "ok";
    case Error::Truncated:
      return "a field runs past the end of the message";
    case Error::BadVersion:
      return "not an SLP version 2 message";
    case Error::LengthMismatch:
      return "the length field does not match the datagram";
    case Error::UnsupportedFunction:
      return "a message function this agent does not handle";
    case Error::BadExtension:
      return "an extension offset outside the message";
    case Error::TrailingBytes:
      return "unexpected bytes after the message body";
    case Error::BadAuthBlock:
      return "an authentication block with an impossible length";
    case Error::WrongFunction:
      return "a reply of another function than awaited";
    case Error::WrongXid:
      return "a reply to another request (XID)";
    case Error::FieldTooLong:
      return "a field is too long for its length field";
    case Error::TooManyItems:
      return "too many entries for their count field";
    case Error::MessageTooLong:
      return "the message is too long for its length field";
  }
  return "unknown error";
}

Function FunctionOf(const Message& message) {
  return std::visit(
      [](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, SrvRqst>) {
          return Function::SrvRqst;
        } else if constexpr (std::is_same_v<T, SrvRply>) {
          return Function::SrvRply;
        } else if constexpr (std::is_same_v<T, AttrRqst>) {
          return Function::AttrRqst;
        } else if constexpr (std::is_same_v<T, AttrRply>) {
          return Function::AttrRply;
        } else {
          static_assert(std::is_same_v<T, DAAdvert>);
          return Function::DAAdvert;
        }
      },
      message.body);
}

Error Encode(const Message& message, std::string* out) {
  const Header& h = message.header;
  Writer w;
  w.U8(kVersion);
  w.U8(static_cast<uint8_t>(FunctionOf(message)));
  w.Uint(0, 3);  // length, filled in below
  uint16_t flags = h.reservedFlags & kReservedMask;
  if (h.overflow) flags |= kFlagOverflow;
  if (h.fresh) flags |= kFlagFresh;
  if (h.requestMulticast) flags |= kFlagRequestMulticast;
  w.U16(flags);
  w.Uint(0, 3);  // first extension offset, filled in below
  w.U16(h.xid);
  w.Text(h.language);
  std::visit([&w](const auto& b) { WriteBody(w, b); }, message.body);
  if (w.error() != Error::None) return w.error();

  std::string& bytes = w.out();
  // Extensions follow the body back to back, each pointing at the next.
  size_t link = 7;  // where the offset of the next extension goes
  for (const Extension& e : h.extensions) {
    const size_t at = bytes.size();
    if (at > kMax24) return Error::MessageTooLong;
    for (size_t i = 0; i < 3; ++i)
      bytes[link + i] = static_cast<char>((at >> (8 * (2 - i))) & 0xFF);
    w.U16(e.id);
    link = bytes.size();
    w.Uint(0, 3);
    w.Bytes(e.data);
  }
  if (bytes.size() > kMax24) return Error::MessageTooLong;
  const size_t size = bytes.size();
  for (size_t i = 0; i < 3; ++i) bytes[2 + i] = static_cast<char>((size >> (8 * (2 - i))) & 0xFF);
  *out = std::move(bytes);
  return Error::None;
}

Error Parse(std::string_view datagram, Message* out) {
  Prelude p;
  const Error e = ReadPrelude(datagram, &p);
  if (e != Error::None) return e;
  return ParseRest(datagram, p, out);
}

Error ParseReply(std::string_view datagram, uint16_t xid, Function expected, Message* out) {
  Prelude p;
  const Error e = ReadPrelude(datagram, &p);
  if (e != Error::None) return e;
  if (p.function != static_cast<uint8_t>(expected)) return Error::WrongFunction;
  if (p.xid != xid) return Error::WrongXid;
  return ParseRest(datagram, p, out);
}

}  // namespace tavro::slp
