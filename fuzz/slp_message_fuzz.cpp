// Fuzz target for the SLP message parser: any datagram parses or is refused without a
// read past its end; whatever parses re-encodes to a message that parses to the same
// value, and to the very bytes received unless it was an error reply cut after its code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/slp_message.h"

namespace {

// An error reply whose fields stop after the error code is the one form that re-encodes
// longer (in full).
bool IsShortErrorReply(const tavro::slp::Message& m, size_t size) {
  namespace slp = tavro::slp;
  uint16_t code = 0;
  if (const auto* r = std::get_if<slp::SrvRply>(&m.body)) code = r->errorCode;
  if (const auto* r = std::get_if<slp::AttrRply>(&m.body)) code = r->errorCode;
  if (const auto* r = std::get_if<slp::DAAdvert>(&m.body)) code = r->errorCode;
  size_t headerEnd = 14 + m.header.language.size();
  size_t extensions = 0;
  for (const auto& e : m.header.extensions) extensions += 5 + e.data.size();
  return code != 0 && size == headerEnd + 2 + extensions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace slp = tavro::slp;
  // A block of exactly the input's size, so that AddressSanitizer catches any overread.
  std::unique_ptr<char[]> block(new char[size ? size : 1]);
  if (size) std::memcpy(block.get(), data, size);
  const std::string_view datagram(block.get(), size);

  slp::Message m;
  if (slp::Parse(datagram, &m) != slp::Error::None) return 0;

  std::string encoded;
  if (slp::Encode(m, &encoded) != slp::Error::None) std::abort();
  if (encoded != datagram && !IsShortErrorReply(m, size)) std::abort();
  slp::Message back;
  if (slp::Parse(encoded, &back) != slp::Error::None || !(back == m)) std::abort();

  // The reply check agrees with the header: awaited function and XID accept it.
  slp::Message reply;
  if (slp::ParseReply(datagram, m.header.xid, slp::FunctionOf(m), &reply) != slp::Error::None ||
      !(reply == m))
    std::abort();
  if (slp::ParseReply(datagram, static_cast<uint16_t>(m.header.xid + 1), slp::FunctionOf(m),
                      &reply) != slp::Error::WrongXid)
    std::abort();
  return 0;
}
