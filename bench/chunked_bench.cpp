// Chunked entry encoding of a 16 MiB wide text (ppdxWriteData's work: deflate at level 9
// in 158-byte pieces, Base64 per piece, "PPD:" line framing) against the plain reference:
// zlib compress2 at level 9 of the same bytes plus Base64 of the whole stream.
// Target: at most 1.2 times the reference.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "serverdata/ChunkedData.h"

namespace {

// Server data as the filter sends it: feature and option lines, as 4-byte characters.
std::wstring MakeText(size_t characters) {
  std::mt19937 random(20240611);
  static const wchar_t* const words[] = {L"PageSize", L"Duplex", L"ZUColorMode", L"Resolution",
                                         L"MediaType", L"OutputBin", L"Staple", L"Letter",
                                         L"A4", L"Glossy", L"Coated", L"DuplexTumble"};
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

template <class F>
double BestSeconds(int runs, F&& f) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::wstring text = MakeText(kChunkMaxPayload / 4);
  const void* payload = text.data();
  const size_t size = text.size() * sizeof(wchar_t);

  size_t chunkedBytes = 0;
  const double chunked = BestSeconds(runs, [&] {
    chunkedBytes = 0;
    ppdxWriteDataTo([&](const char*, size_t length) { chunkedBytes += length; }, "ZUBidiData",
                    payload, size);
  });

  std::vector<Bytef> stream(compressBound(size));
  std::string base64;
  size_t streamBytes = 0;
  const double reference = BestSeconds(runs, [&] {
    uLongf length = stream.size();
    compress2(stream.data(), &length, static_cast<const Bytef*>(payload), size, 9);
    streamBytes = length;
    Base64(stream.data(), length, base64);
  });

  std::printf("bench_chunked: 16 MiB wide text (%zu bytes), best of %d runs\n", size, runs);
  std::printf("%-44s %10s %14s\n", "", "seconds", "output bytes");
  std::printf("%-44s %10.4f %14zu\n", "chunked PPD entry (ppdxWriteData framing)", chunked, chunkedBytes);
  std::printf("%-44s %10.4f %14zu\n", "reference: compress2 level 9 + Base64", reference, base64.size());
  std::printf("compressed stream: %zu bytes\n", streamBytes);
  const double ratio = chunked / reference;
  std::printf("ratio chunked/reference: %.3f (target <= 1.200): %s\n", ratio, ratio <= 1.2 ? "met" : "NOT met");
  return 0;
}
