/*
 * Checks the SLP message codec by feeding hand-written datagrams to Parse and Encode in both
 * directions, and by round-tripping built messages through Encode, Parse and Encode again. Every
 * parse goes through ParseExact, which copies the bytes into a heap block of exactly their size so
 * an over-read past the datagram is caught. The hostile tables cut datagrams, lie in length fields
 * and chain extensions wrongly, then require a specific Error and an output left exactly as it
 * was. Further tables cover ParseReply's checks of version, XID and expected function, and
 * Encode's refusal of fields and counts too large for their length fields.
 */
#include "platform/slp_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace slp = tavro::slp;
using slp::Error;
using slp::Function;

// Bytes written by hand: two hex digits per byte, 'text' for literal bytes, blanks between.
std::string B(std::string_view layout) {
  // Example: "02 'en' 00" gives the bytes 0x02, 'e', 'n', 0x00. Hex digits are always read two at
  // a time, and a quoted run is copied as it stands.
  std::string out;
  for (size_t i = 0; i < layout.size();) {
    const char c = layout[i];
    if (c == ' ' || c == '\n') {
      ++i;
    } else if (c == '\'') {
      // An unclosed quote gives npos here, so the quote must always be closed in the layout.
      const size_t end = layout.find('\'', i + 1);
      out.append(layout.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      out.push_back(static_cast<char>(std::stoi(std::string(layout.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// Parses from a heap block of exactly the datagram's size, so that AddressSanitizer sees
// any read one byte past it (a std::string would hide it behind its spare capacity).
Error ParseExact(const std::string& bytes, slp::Message* out) {
  // An empty datagram still gets a one-byte block, and the view passed on has length zero.
  std::unique_ptr<char[]> block(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  return slp::Parse(std::string_view(block.get(), bytes.size()), out);
}

// A header with the given XID and language "en", with every other field left at its default.
slp::Header En(uint16_t xid) {
  slp::Header h;
  h.xid = xid;
  h.language = "en";
  return h;
}

// Builds the message value the hand-made datagrams are compared with.
slp::Message Msg(slp::Header header, slp::Body body) { return slp::Message{header, body}; }

// --- hand-made datagrams ---

// A multicast service request from a user agent that has heard two servers already.
const std::string kSrvRqst =
    B("02 01 00 00 45  20 00  00 00 00  12 34  00 02 'en'"
      " 00 11 '10.0.0.1,10.0.0.2'"
      " 00 13 'service:printer.zuv'"
      " 00 07 'DEFAULT'"
      " 00 00  00 00");

// Byte 5 of kSrvRqst is 0x20, which is the multicast flag set here.
slp::Message SrvRqstMessage() {
  slp::Header h = En(0x1234);
  h.requestMulticast = true;
  slp::SrvRqst r;
  r.prList = "10.0.0.1,10.0.0.2";
  r.serviceType = "service:printer.zuv";
  r.scopes = "DEFAULT";
  return Msg(h, r);
}

// Two URLs, the second signed by one authentication block.
const std::string kSrvRply =
    B("02 02 00 00 68  00 00  00 00 00  12 34  00 02 'en'"
      " 00 00  00 02"
      " 00 ff ff 00 1e 'service:printer.zuv://10.0.0.7' 00"
      " 00 01 2c 00 1b 'service:printer.zuv://srv-b' 01"
      "   00 02 00 0f 5f 00 00 01 00 02 'ab' 'XYZ'");

// The 0x012c in the datagram is 300, and the second entry's auth block has a length of 0x000f =
// 15: 10 fixed bytes plus the SPI "ab" and the authenticator "XYZ".
slp::Message SrvRplyMessage() {
  slp::SrvRply r;
  slp::UrlEntry a;
  a.lifetime = 0xFFFF;
  a.url = "service:printer.zuv://10.0.0.7";
  slp::UrlEntry b;
  b.lifetime = 300;
  b.url = "service:printer.zuv://srv-b";
  b.auths.push_back(slp::AuthBlock{2, 0x5f000001, "ab", "XYZ"});
  r.urls = {a, b};
  return Msg(En(0x1234), r);
}

// The length 0x3f = 63 is the 16-byte header, a 2-byte empty PRList, the 2+30-byte URL, the
// 2+7-byte scopes and two empty 2-byte fields.
const std::string kAttrRqst =
    B("02 06 00 00 3f  00 00  00 00 00  00 42  00 02 'en'"
      " 00 00"
      " 00 1e 'service:printer.zuv://10.0.0.7'"
      " 00 07 'DEFAULT'"
      " 00 00  00 00");

slp::Message AttrRqstMessage() {
  slp::AttrRqst r;
  r.url = "service:printer.zuv://10.0.0.7";
  r.scopes = "DEFAULT";
  return Msg(En(0x42), r);
}

// The raw-string delimiter lets the attribute value hold parentheses and quotes without escapes.
const std::string kAttrRply = B(R"x(
    02 07 00 00 4f  00 00  00 00 00  00 42  00 02 'en'
    00 00  00 3a '(x-zuv-ProductName="(Tavro X (KP))"),(x-zuv-IPv4=10.0.0.7)'  00)x");

slp::Message AttrRplyMessage() {
  slp::AttrRply r;
  r.attributes = R"x((x-zuv-ProductName="(Tavro X (KP))"),(x-zuv-IPv4=10.0.0.7))x";
  return Msg(En(0x42), r);
}

const std::string kDAAdvert =
    B("02 08 00 00 48  00 00  00 00 00  00 00  00 02 'en'"
      " 00 00  5f 5e 10 00"
      " 00 22 'service:directory-agent://10.0.0.9'"
      " 00 07 'DEFAULT'  00 00  00 00  00");

// XID 0, with the header still carrying "en".
slp::Message DAAdvertMessage() {
  slp::DAAdvert r;
  r.bootTimestamp = 0x5f5e1000;
  r.url = "service:directory-agent://10.0.0.9";
  r.scopes = "DEFAULT";
  return Msg(En(0), r);
}

// An empty reply followed by two chained extensions, the second one "must understand".
const std::string kWithExtensions =
    B("02 02 00 00 21  00 00  00 00 14  00 07  00 02 'en'"
      " 00 00  00 00"
      " 00 02 00 00 1b 'xy'"
      " 80 01 00 00 00 'z'");

// The header's extension offset 0x14 = 20 points just past the empty reply. The first extension
// (ID 0x0002, "xy") says the next one starts at 0x1b = 27, that is 20 + 5 header bytes + 2 data
// bytes. The second (ID 0x8001) has next offset 0, which ends the chain.
slp::Message WithExtensionsMessage() {
  slp::Header h = En(7);
  h.extensions = {{0x0002, "xy"}, {0x8001, "z"}};
  return Msg(h, slp::SrvRply());
}

// Ties each datagram to the message it must parse to and the function FunctionOf must report. The
// table below and the truncation test share it.
struct Fixture {
  const char* name;
  const std::string& bytes;
  slp::Message (*message)();
  Function function;
};

const Fixture kFixtures[] = {
    {"SrvRqst", kSrvRqst, SrvRqstMessage, Function::SrvRqst},
    {"SrvRply", kSrvRply, SrvRplyMessage, Function::SrvRply},
    {"AttrRqst", kAttrRqst, AttrRqstMessage, Function::AttrRqst},
    {"AttrRply", kAttrRply, AttrRplyMessage, Function::AttrRply},
    {"DAAdvert", kDAAdvert, DAAdvertMessage, Function::DAAdvert},
    {"extensions", kWithExtensions, WithExtensionsMessage, Function::SrvRply},
};

// Checks both directions separately: the bytes parse to the built message, and the built message
// encodes back to the very same bytes.
TEST(SlpMessage, HandMadeDatagramsParseAndEncodeBothWays) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    slp::Message parsed;
    ASSERT_EQ(ParseExact(f.bytes, &parsed), Error::None);
    EXPECT_TRUE(parsed == f.message());
    EXPECT_EQ(slp::FunctionOf(parsed), f.function);

    std::string encoded;
    ASSERT_EQ(slp::Encode(f.message(), &encoded), Error::None);
    EXPECT_EQ(encoded, f.bytes);
  }
}

// Byte 5 bits 0x80, 0x40 and 0x20 are overflow, fresh and multicast. The remaining 13 bits land in
// reservedFlags, which is why 0xff 0xff gives 0x1fff, and they must encode back unchanged.
TEST(SlpMessage, HeaderFlagsTable) {
  // Bytes 5 and 6 of the service request hold the flags.
  struct Case {
    uint8_t hi, lo;
    bool overflow, fresh, multicast;
    uint16_t reserved;
  };
  const Case cases[] = {
      {0x00, 0x00, false, false, false, 0},      {0x80, 0x00, true, false, false, 0},
      {0x40, 0x00, false, true, false, 0},       {0x20, 0x00, false, false, true, 0},
      {0xe0, 0x00, true, true, true, 0},         {0x10, 0x00, false, false, false, 0x1000},
      {0x00, 0x01, false, false, false, 0x0001}, {0xff, 0xff, true, true, true, 0x1fff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.hi) << " " << int(c.lo));
    std::string bytes = kSrvRqst;
    bytes[5] = static_cast<char>(c.hi);
    bytes[6] = static_cast<char>(c.lo);
    slp::Message m;
    ASSERT_EQ(ParseExact(bytes, &m), Error::None);
    EXPECT_EQ(m.header.overflow, c.overflow);
    EXPECT_EQ(m.header.fresh, c.fresh);
    EXPECT_EQ(m.header.requestMulticast, c.multicast);
    EXPECT_EQ(m.header.reservedFlags, c.reserved);
    std::string again;
    ASSERT_EQ(slp::Encode(m, &again), Error::None);
    EXPECT_EQ(again, bytes);
  }
}

// Each case is encoded, parsed and encoded again. The message must survive the parse, and the
// second encoding must match the first byte for byte.
TEST(SlpMessage, RoundTripTable) {
  std::vector<slp::Message> cases;
  {  // everything empty, no language tag
    cases.push_back(Msg(slp::Header(), slp::SrvRqst()));
  }
  {  // a PRList grown to many responders, several scopes, a filter, a UTF-8 tag
    slp::Header h = En(0xFFFF);
    h.language = "de-CH";
    slp::SrvRqst r;
    for (int i = 1; i <= 60; ++i)
      r.prList += (i > 1 ? "," : "") + ("192.168.7." + std::to_string(i));
    r.serviceType = "service:printer.zuv";
    r.scopes = "DEFAULT,office\\2c2,Z\xc3\xbcrich";
    r.predicate = "(x-zuv-ProductName=*)";
    r.spi = "spi-a";
    cases.push_back(Msg(h, r));
  }
  {  // the longest text a field holds
    slp::AttrRply r;
    // 0xFFFF bytes is the most a 2-byte length field can state.
    r.attributes.assign(0xFFFF, 'a');
    cases.push_back(Msg(En(1), r));
  }
  {  // 255 authentication blocks, reserved byte set, zero lifetime
    slp::SrvRply r;
    slp::UrlEntry e;
    e.reserved = 0xAB;
    e.url = "service:printer.zuv://x";
    // 255 blocks is the most the count holds, since 256 is refused in the Encode test. The
    // authenticators contain NUL bytes, so lengths, not terminators, must carry them.
    for (int i = 0; i < 255; ++i)
      e.auths.push_back(slp::AuthBlock{uint16_t(i), uint32_t(i) * 7919u, std::string(i % 5, 's'),
                                       std::string(i % 3, '\0')});
    r.urls = {e, e};
    cases.push_back(Msg(En(2), r));
  }
  {  // a reply with an error and full fields
    slp::AttrRply r;
    r.errorCode = 4;
    r.attributes = "(a=1)";
    cases.push_back(Msg(En(3), r));
  }
  {  // a DA going down, with signature and extension
    slp::Header h = En(4);
    h.extensions = {{0x0001, std::string("\0\1\2", 3)}, {0x4002, ""}};
    slp::DAAdvert r;
    r.url = "service:directory-agent://10.1.2.3";
    r.scopes = "a,b";
    r.attributes = "(x=y)";
    r.spiList = "s1,s2";
    r.auths = {slp::AuthBlock{2, 0xFFFFFFFF, "", "sig"}};
    cases.push_back(Msg(h, r));
  }
  {  // an attribute request for a set of tags
    slp::AttrRqst r;
    r.prList = "127.0.0.11";
    r.url = "service:printer.zuv://127.0.0.11";
    r.tags = "x-zuv-IPv4,x-zuv-ProductName";
    cases.push_back(Msg(En(5), r));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::string bytes;
    ASSERT_EQ(slp::Encode(cases[i], &bytes), Error::None);
    slp::Message back;
    ASSERT_EQ(ParseExact(bytes, &back), Error::None);
    EXPECT_TRUE(back == cases[i]);
    std::string again;
    ASSERT_EQ(slp::Encode(back, &again), Error::None);
    EXPECT_EQ(again, bytes);
  }
}

// Each datagram is 0x12 = 18 bytes: the 16-byte header with "en" plus a 2-byte error code and
// nothing after it.
TEST(SlpMessage, ErrorReplyMayStopAfterItsCode) {
  // Replies with an error code may leave out every later field; they then re-encode in
  // full form, which parses to the same message.
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"SrvRply", B("02 02 00 00 12  00 00  00 00 00  12 34  00 02 'en'  00 04")},
      {"AttrRply", B("02 07 00 00 12  00 00  00 00 00  12 34  00 02 'en'  00 02")},
      {"DAAdvert", B("02 08 00 00 12  00 00  00 00 00  12 34  00 02 'en'  00 0b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slp::Message m;
    ASSERT_EQ(ParseExact(c.bytes, &m), Error::None);
    std::string full;
    ASSERT_EQ(slp::Encode(m, &full), Error::None);
    EXPECT_GT(full.size(), c.bytes.size());
    slp::Message back;
    ASSERT_EQ(ParseExact(full, &back), Error::None);
    EXPECT_TRUE(back == m);
  }
  // Error code 0 must carry its fields.
  slp::Message m;
  // The same short form with error code 0 is refused as Truncated, because a successful reply
  // needs its fields.
  EXPECT_EQ(ParseExact(B("02 02 00 00 12  00 00  00 00 00  12 34  00 02 'en'  00 00"), &m),
            Error::Truncated);
  slp::Message rply;
  ASSERT_EQ(ParseExact(B("02 07 00 00 12  00 00  00 00 00  12 34  00 02 'en'  00 02"), &rply),
            Error::None);
  EXPECT_EQ(std::get<slp::AttrRply>(rply.body).errorCode, 2);
}

// --- hostile datagrams ---

TEST(SlpMessage, EveryTruncationIsRefused) {
  // Every strict prefix of every fixture must be refused, and the output, preset to
  // SrvRqstMessage, must come back unchanged, so a failing parse never fills it in halfway.
  for (const Fixture& f : kFixtures) {
    for (size_t n = 0; n < f.bytes.size(); ++n) {
      SCOPED_TRACE(testing::Message() << f.name << " cut at " << n);
      const std::string cut = f.bytes.substr(0, n);
      slp::Message m = SrvRqstMessage();
      EXPECT_NE(ParseExact(cut, &m), Error::None);
      EXPECT_TRUE(m == SrvRqstMessage()) << "a refused datagram changed the output";

      // The same cut with a header that claims exactly the bytes left: every inner length
      // now points past the end. Whatever still parses must be a message of its own.
      if (n < 5) continue;
      // Bytes 2 to 4 hold the 24-bit message length, high byte first. Example: n = 20 writes 00 00
      // 14, so only the inner lengths are left to disagree with the data.
      std::string lying = cut;
      lying[2] = static_cast<char>(n >> 16);
      lying[3] = static_cast<char>(n >> 8);
      lying[4] = static_cast<char>(n);
      slp::Message lm;
      if (ParseExact(lying, &lm) == Error::None) {
        std::string again;
        ASSERT_EQ(slp::Encode(lm, &again), Error::None);
        // Whatever still parses must encode back to the same bytes, so the parser cannot accept
        // something it silently changes.
        EXPECT_EQ(again, lying);
      }
    }
  }
}

TEST(SlpMessage, HostileDatagramsTable) {
  // These 11 bytes follow the 5 bytes of version, function and length, which makes a 16-byte
  // header. With a 4-byte body the length is 0x14 = 20, so 0x15 claims past the datagram and 0x13
  // falls short of it.
  const std::string hdr = "00 00  00 00 00  00 01  00 02 'en'";  // flags, ext, XID, language
  struct Case {
    const char* name;
    std::string bytes;
    Error want;
  };
  // Each byte string is the shortest that reaches one particular check. Offsets are counted from
  // the start of the datagram, so 0x05 and 0x0e fall inside the header and its language tag, 0x30
  // lies past the 20-byte datagram, and 0x14 pointing at 0x14 is a loop.
  const Case cases[] = {
      {"empty", "", Error::Truncated},
      {"one byte", B("02"), Error::Truncated},
      {"version 1", B("01 01 00 00 10 " + hdr), Error::BadVersion},
      {"version 3", B("03 02 00 00 14 " + hdr + " 00 00 00 00"), Error::BadVersion},
      {"short version 1", B("01 02 00"), Error::BadVersion},
      {"length past datagram", B("02 02 00 00 15 " + hdr + " 00 00 00 00"), Error::LengthMismatch},
      {"length short of datagram", B("02 02 00 00 13 " + hdr + " 00 00 00 00"),
       Error::LengthMismatch},
      {"length 16 MiB", B("02 02 ff ff ff " + hdr + " 00 00 00 00"), Error::LengthMismatch},
      {"function 0", B("02 00 00 00 14 " + hdr + " 00 00 00 00"), Error::UnsupportedFunction},
      {"SrvReg", B("02 03 00 00 14 " + hdr + " 00 00 00 00"), Error::UnsupportedFunction},
      {"SAAdvert", B("02 0b 00 00 14 " + hdr + " 00 00 00 00"), Error::UnsupportedFunction},
      {"function 255", B("02 ff 00 00 14 " + hdr + " 00 00 00 00"), Error::UnsupportedFunction},
      {"language past end", B("02 02 00 00 12  00 00 00 00 00 00 01  ff ff 'en'  00 00"),
       Error::Truncated},
      {"PRList past end", B("02 01 00 00 14 " + hdr + " ff ff 00 00"), Error::Truncated},
      {"service type past end", B("02 01 00 00 18 " + hdr + " 00 00  00 13 'serv'"),
       Error::Truncated},
      {"URL count past end", B("02 02 00 00 14 " + hdr + " 00 00 ff ff"), Error::Truncated},
      {"URL length past end", B("02 02 00 00 1c " + hdr + " 00 00 00 01  00 00 0a 00 40 'abc'"),
       Error::Truncated},
      {"auth count past end", B("02 02 00 00 1d " + hdr + " 00 00 00 01  00 00 0a 00 03 'abc' ff"),
       Error::Truncated},
      {"auth length below its fixed part",
       B("02 07 00 00 1f " + hdr + " 00 00  00 00  01  00 02 00 09 00 00 00 00 00 00"),
       Error::BadAuthBlock},
      {"auth length past end",
       B("02 07 00 00 1f " + hdr + " 00 00  00 00  01  00 02 00 40 00 00 00 00 00 00"),
       Error::Truncated},
      {"auth SPI past its block",
       B("02 07 00 00 20 " + hdr + " 00 00  00 00  01  00 02 00 0b 00 00 00 00 00 02 'x'"),
       Error::BadAuthBlock},
      {"attribute list past end", B("02 07 00 00 1a " + hdr + " 00 00  00 0a '(a=1)' 00"),
       Error::Truncated},
      {"DA URL past end", B("02 08 00 00 18 " + hdr + " 00 00  00 00 00 01  ff 00"),
       Error::Truncated},
      {"byte after the body", B("02 02 00 00 15 " + hdr + " 00 00 00 00 00"), Error::TrailingBytes},
      {"extension past end", B("02 02 00 00 14  00 00  00 00 30  00 01  00 02 'en' 00 00 00 00"),
       Error::BadExtension},
      {"extension inside header",
       B("02 02 00 00 19  00 00  00 00 05  00 01  00 02 'en' 00 00 00 00  00 02 00 00 00"),
       Error::BadExtension},
      {"extension inside the language tag",
       B("02 02 00 00 14  00 00  00 00 0e  00 01  00 02 'en' 00 00 00 00"), Error::BadExtension},
      {"extension header cut",
       B("02 02 00 00 17  00 00  00 00 14  00 01  00 02 'en' 00 00 00 00  00 02 00"),
       Error::BadExtension},
      {"extension pointing at itself",
       B("02 02 00 00 19  00 00  00 00 14  00 01  00 02 'en' 00 00 00 00  00 02 00 00 14"),
       Error::BadExtension},
      {"extension pointing back",
       B("02 02 00 00 1e  00 00  00 00 14  00 01  00 02 'en' 00 00 00 00"
         "  00 02 00 00 19  00 03 00 00 14"),
       Error::BadExtension},
      {"URL entry cut off by an extension",
       B("02 02 00 00 19  00 00  00 00 14  00 01  00 02 'en'"
         " 00 00 00 01  00 02 00 00 00"),
       Error::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slp::Message m = SrvRqstMessage();
    const Error got = ParseExact(c.bytes, &m);
    EXPECT_EQ(got, c.want) << slp::Describe(got);
    EXPECT_TRUE(m == SrvRqstMessage());
  }
}

// ParseReply checks the version before the XID and the function, and parses the body only when
// both match. A matching reply with a bad body therefore still fails with the body's own error.
TEST(SlpMessage, ReplyChecksTable) {
  // A user agent waiting for the reply to its request 0x1234 drops every other datagram.
  std::string otherXid = kSrvRply;
  // Bytes 10 and 11 hold the XID 0x1234, so this makes it 0x1235.
  otherXid[11] = 0x35;
  std::string badVersionAndXid = otherXid;
  badVersionAndXid[0] = 1;
  std::string brokenBody = kSrvRply;
  // After the 16-byte header and the 2-byte error code, bytes 18 and 19 hold the URL count.
  brokenBody[19] = 0x05;  // URL count 5, two present
  struct Case {
    const char* name;
    std::string bytes;
    Function expected;
    Error want;
  };
  const Case cases[] = {
      {"the reply", kSrvRply, Function::SrvRply, Error::None},
      {"another request's reply", otherXid, Function::SrvRply, Error::WrongXid},
      {"an attribute reply", kAttrRply, Function::SrvRply, Error::WrongFunction},
      {"our own request looped back", kSrvRqst, Function::SrvRply, Error::WrongFunction},
      {"a DA advert awaited, a service reply came", kSrvRply, Function::DAAdvert,
       Error::WrongFunction},
      {"version checked first", badVersionAndXid, Function::SrvRply, Error::BadVersion},
      {"right reply, broken body", brokenBody, Function::SrvRply, Error::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slp::Message m;
    EXPECT_EQ(slp::ParseReply(c.bytes, 0x1234, c.expected, &m), c.want);
  }
  slp::Message m;
  ASSERT_EQ(slp::ParseReply(kSrvRply, 0x1234, Function::SrvRply, &m), Error::None);
  EXPECT_TRUE(m == SrvRplyMessage());
}

// A refused Encode must leave its output string exactly as it was given.
TEST(SlpMessage, EncodeRefusesWhatItsFieldsCannotHold) {
  struct Case {
    const char* name;
    slp::Message message;
    Error want;
  };
  std::vector<Case> cases;
  {
    slp::SrvRqst r;
    r.prList.assign(0x10000, '1');
    cases.push_back({"PRList of 65536 bytes", Msg(En(1), r), Error::FieldTooLong});
  }
  {
    slp::Header h = En(1);
    h.language.assign(0x10000, 'e');
    cases.push_back({"language tag of 65536 bytes", Msg(h, slp::SrvRqst()), Error::FieldTooLong});
  }
  {
    slp::AttrRply r;
    r.auths.resize(256);
    cases.push_back({"256 auth blocks", Msg(En(1), r), Error::TooManyItems});
  }
  {
    slp::AttrRply r;
    r.auths.resize(1);
    // An auth block's fixed part is 10 bytes: BSD, length, timestamp and SPI length. So 65526
    // bytes of authenticator make 65536 and overflow the 16-bit length, while 65525 bytes below
    // make exactly 65535.
    r.auths[0].authenticator.assign(0xFFFF - 9, 'x');
    cases.push_back({"auth block over 65535 bytes", Msg(En(1), r), Error::FieldTooLong});
  }
  {
    slp::SrvRply r;
    r.urls.resize(0x10000);
    cases.push_back({"65536 URLs", Msg(En(1), r), Error::TooManyItems});
  }
  {
    slp::Header h = En(1);
    // One extension with 0xFFFFFF bytes of data already exceeds the 24-bit message length on its
    // own.
    h.extensions = {{1, std::string(0xFFFFFF, 'e')}};
    cases.push_back({"message over 16 MiB", Msg(h, slp::SrvRply()), Error::MessageTooLong});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "untouched";
    EXPECT_EQ(slp::Encode(c.message, &out), c.want);
    EXPECT_EQ(out, "untouched");
  }
  // The largest auth block that fits still encodes.
  slp::AttrRply r;
  r.auths.resize(1);
  r.auths[0].authenticator.assign(0xFFFF - 10, 'x');
  std::string out;
  EXPECT_EQ(slp::Encode(Msg(En(1), r), &out), Error::None);
}

}  // namespace
