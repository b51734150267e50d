// Chunked entry encoding of a 16 MiB wide text (ppdxWriteData's work: deflate at level 9
// in 158-byte pieces, Base64 per piece, "PPD:" line framing) against the plain reference:
// zlib compress2 at level 9 of the same bytes plus Base64 of the whole stream.
// Both outputs are read back to the text before any time is reported; then the two run
// in turns. Target: at most 1.2 times the reference.
//
//   bench_chunked [--rounds N] [--quick] [--corrupt-peer]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "serverdata/chunked_data.h"
#include "serverdata/testing/chunked_reader.h"

using tavro::serverdata::kChunkMaxPayload;
using tavro::serverdata::ppdxWriteDataTo;

namespace {

// Server data as the filter sends it: feature and option lines, as 4-byte characters.
std::wstring MakeText(size_t characters) {
  std::mt19937 random(20240611);
  static const wchar_t* const words[] = {
      L"PageSize", L"Duplex", L"ZUColorMode", L"Resolution", L"MediaType", L"OutputBin",
      L"Staple",   L"Letter", L"A4",          L"Glossy",     L"Coated",    L"DuplexTumble"};
  std::wstring text;
  text.reserve(characters + 64);
  while (text.size() < characters) {
    text += words[random() % 12];
    text += L"=";
    text += words[random() % 12];
    text += std::to_wstring(random() % 1000);
    text += L"\n";
  }
  text.resize(characters);
  return text;
}

size_t Base64(const unsigned char* in, size_t length, std::string& out) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.resize((length + 2) / 3 * 4);
  char* o = &out[0];
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
    *o++ = alphabet[(v >> 18) & 63];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = alphabet[(v >> 6) & 63];
    *o++ = alphabet[v & 63];
  }
  if (i < length) {
    unsigned v = unsigned(in[i]) << 16;
    if (i + 1 < length) v |= unsigned(in[i + 1]) << 8;
    *o++ = alphabet[(v >> 18) & 63];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = i + 1 < length ? alphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out.size();
}

constexpr const char* kBench = "bench_chunked";

template <class F>
double Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return tavro::bench::Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const tavro::bench::Options opt = tavro::bench::ParseOptions(argc, argv, 7);
  const std::wstring text = MakeText(opt.quick ? 65536 : kChunkMaxPayload / 4);
  const void* payload = text.data();
  const size_t size = text.size() * sizeof(wchar_t);
  const std::string original(static_cast<const char*>(payload), size);

  // The results first: our "PPD:" lines reassembled as the print dialog
  // extension reads them, the reference stream decoded and inflated; both must
  // give back the text.
  std::string lines;
  ppdxWriteDataTo([&](const char* line, size_t length) { lines.append(line, length); },
                  "ZUBidiData", payload, size);
  std::string ours;
  tavro::bench::Expect(tavro::chunked::ReassembleEntry(tavro::chunked::ParsePpdMessages(lines),
                                                       "ZUBidiData", ours) &&
                           ours == original,
                       kBench, "the chunked entry does not read back as the text");
  std::vector<Bytef> stream(compressBound(size));
  std::string base64;
  uLongf streamLength = stream.size();
  compress2(stream.data(), &streamLength, static_cast<const Bytef*>(payload), size, 9);
  Base64(stream.data(), streamLength, base64);
  if (opt.corruptPeer) base64[base64.size() / 2] ^= 0x01;  // a deliberately wrong peer result
  std::string compressed, inflated(size, '\0');
  uLongf inflatedLength = size;
  tavro::bench::Expect(tavro::chunked::DecodeBase64(base64, compressed) &&
                           uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &inflatedLength,
                                      reinterpret_cast<const Bytef*>(compressed.data()),
                                      compressed.size()) == Z_OK &&
                           inflatedLength == size && inflated == original,
                       kBench, "the reference stream does not read back as the text");

  // Then the times, ours and the reference in turns; our lines go to a sink
  // that only counts them.
  size_t chunkedBytes = 0;
  tavro::bench::Paired p = tavro::bench::Alternate(
      opt.rounds,
      [&] {
        return Timed([&] {
          chunkedBytes = 0;
          ppdxWriteDataTo([&](const char*, size_t length) { chunkedBytes += length; }, "ZUBidiData",
                          payload, size);
        });
      },
      [&] {
        return Timed([&] {
          uLongf length = stream.size();
          compress2(stream.data(), &length, static_cast<const Bytef*>(payload), size, 9);
          Base64(stream.data(), length, base64);
        });
      });
  tavro::bench::Expect(chunkedBytes == lines.size(), kBench, "a timed run wrote other lines");

  std::printf(
      "bench_chunked: %zu bytes of wide text as one chunked PPD entry (ppdxWriteData\n"
      "framing, lines counted) against compress2 level 9 + one Base64 pass, %d pairs\n",
      size, opt.rounds);
  std::printf("output: %zu bytes of lines, reference %zu bytes of Base64 (%lu compressed)\n",
              lines.size(), base64.size(), static_cast<unsigned long>(streamLength));
  const double mib = static_cast<double>(size) / 1048576.0;
  tavro::bench::Report(kBench, "wide text, chunked entry", "MiB/s",
                       tavro::bench::Rates(mib, p.ours), tavro::bench::Rates(mib, p.peer), p.ratio,
                       "zlib compress2 -9 + Base64", tavro::bench::RatioAtLeast(p.ratio, 0.83));
  return 0;
}
