// SLP version 2 messages of a user agent: service and attribute requests and replies and
// directory-agent adverts, encoded to and parsed from datagram bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Every field that comes from the network is bounded: each length is checked against the
// bytes that are really there before anything is read, so a hostile datagram gives an
// error, never a read past its end. Texts (lists, URLs, attribute lists) are kept as the
// bytes the peer sent; their meaning is the caller's business.
namespace tavro::slp {

// The protocol version this codec speaks; other versions are refused.
inline constexpr uint8_t kVersion = 2;

// Function identifiers of the messages handled here.
enum class Function : uint8_t {
  SrvRqst = 1,
  SrvRply = 2,
  AttrRqst = 6,
  AttrRply = 7,
  DAAdvert = 8,
};

// Why a datagram was refused or a message could not be encoded.
enum class Error {
  None,
  Truncated,            // a field runs past the end of the message
  BadVersion,           // version byte is not 2
  LengthMismatch,       // the header's length differs from the datagram's size
  UnsupportedFunction,  // a function this codec does not handle
  BadExtension,         // an extension offset outside the message or going backwards
  TrailingBytes,        // bytes left over after the last field of the body
  BadAuthBlock,         // an authentication block whose own length is impossible
  WrongFunction,        // a reply of another function than the one awaited
  WrongXid,             // a reply to another request
  FieldTooLong,         // encoding: a text longer than its 16-bit length field allows
  TooManyItems,         // encoding: more URL entries or auth blocks than the count holds
  MessageTooLong,       // encoding: the whole message exceeds the 24-bit length field
};

// A short English reason for logs ("ok" for Error::None).
const char* Describe(Error error);

// An extension after the message body: its identifier and its data as sent.
struct Extension {
  uint16_t id = 0;
  std::string data;
  bool operator==(const Extension& o) const { return id == o.id && data == o.data; }
};

// An authentication block. Kept as received; this agent does not verify signatures.
struct AuthBlock {
  uint16_t descriptor = 0;
  uint32_t timestamp = 0;
  std::string spi;
  std::string authenticator;
  bool operator==(const AuthBlock& o) const {
    return descriptor == o.descriptor && timestamp == o.timestamp && spi == o.spi &&
           authenticator == o.authenticator;
  }
};

// One service URL of a service reply.
struct UrlEntry {
  uint8_t reserved = 0;  // kept so that a reply re-encodes to the bytes received
  uint16_t lifetime = 0;
  std::string url;
  std::vector<AuthBlock> auths;
  bool operator==(const UrlEntry& o) const {
    return reserved == o.reserved && lifetime == o.lifetime && url == o.url && auths == o.auths;
  }
};

// Service request: `prList` holds the previous responders' addresses, comma separated;
// `scopes` the comma-separated scope list.
struct SrvRqst {
  std::string prList;
  std::string serviceType;
  std::string scopes;
  std::string predicate;
  std::string spi;
  bool operator==(const SrvRqst& o) const {
    return prList == o.prList && serviceType == o.serviceType && scopes == o.scopes &&
           predicate == o.predicate && spi == o.spi;
  }
};

struct SrvRply {
  uint16_t errorCode = 0;
  std::vector<UrlEntry> urls;
  bool operator==(const SrvRply& o) const { return errorCode == o.errorCode && urls == o.urls; }
};

// Attribute request for one URL (or a service type); `tags` empty asks for every attribute.
struct AttrRqst {
  std::string prList;
  std::string url;
  std::string scopes;
  std::string tags;
  std::string spi;
  bool operator==(const AttrRqst& o) const {
    return prList == o.prList && url == o.url && scopes == o.scopes && tags == o.tags &&
           spi == o.spi;
  }
};

struct AttrRply {
  uint16_t errorCode = 0;
  std::string attributes;
  std::vector<AuthBlock> auths;
  bool operator==(const AttrRply& o) const {
    return errorCode == o.errorCode && attributes == o.attributes && auths == o.auths;
  }
};

struct DAAdvert {
  uint16_t errorCode = 0;
  uint32_t bootTimestamp = 0;  // 0: the agent is going down
  std::string url;
  std::string scopes;
  std::string attributes;
  std::string spiList;
  std::vector<AuthBlock> auths;
  bool operator==(const DAAdvert& o) const {
    return errorCode == o.errorCode && bootTimestamp == o.bootTimestamp && url == o.url &&
           scopes == o.scopes && attributes == o.attributes && spiList == o.spiList &&
           auths == o.auths;
  }
};

// The common header. The function is that of the body; the length and the extension
// offset follow from the contents and are written by Encode.
struct Header {
  bool overflow = false;          // O: the reply did not fit the datagram
  bool fresh = false;             // F: a new registration (never set by a user agent)
  bool requestMulticast = false;  // R: the request was multicast
  uint16_t reservedFlags = 0;     // the other 13 flag bits, kept as received
  uint16_t xid = 0;
  std::string language;  // language tag, e.g. "en"
  std::vector<Extension> extensions;
  bool operator==(const Header& o) const {
    return overflow == o.overflow && fresh == o.fresh && requestMulticast == o.requestMulticast &&
           reservedFlags == o.reservedFlags && xid == o.xid && language == o.language &&
           extensions == o.extensions;
  }
};

using Body = std::variant<SrvRqst, SrvRply, AttrRqst, AttrRply, DAAdvert>;

struct Message {
  Header header;
  Body body;
  bool operator==(const Message& o) const { return header == o.header && body == o.body; }
};

// The function of a message, from its body.
Function FunctionOf(const Message& message);

// The bytes of `message`. Fails (Error::FieldTooLong, TooManyItems, MessageTooLong) when a
// text or a count does not fit its field; `out` is then left unchanged.
Error Encode(const Message& message, std::string* out);

// Parses one whole datagram. The header's length must equal the datagram's size, every
// inner length must stay inside the message and the body must end exactly where the
// message (or its first extension) ends. A reply with a non-zero error code may stop right
// after that code (it then parses with empty fields and re-encodes in full form; every
// other message re-encodes to the bytes received). On failure `out` is left unchanged.
Error Parse(std::string_view datagram, Message* out);

// Parses a datagram that should answer our request `xid` with a message of function
// `expected`: Error::WrongFunction or Error::WrongXid when it answers something else, so
// that a user agent drops it; otherwise as Parse.
Error ParseReply(std::string_view datagram, uint16_t xid, Function expected, Message* out);

}  // namespace tavro::slp
