// UTF-8 <-> wide conversion of libqrncore against glibc's mbstowcs/wcstombs
// under C.UTF-8, on 64 MiB of mixed text (ASCII, Latin, CJK, 4-byte emoji)
// and, for reference, on pure ASCII. Both sides' results are compared first;
// then each operation runs ours and glibc's in turns and prints MB/s (of
// UTF-8 bytes) and the ratio of each pair.
//
//   bench_utf8 [--rounds N] [--quick] [--corrupt-peer]

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "bench_text.h"
#include "qrncore/unicodeconverter.h"

namespace {

const std::size_t kTextBytes = 64u << 20;

// Words of varying script separated by spaces, roughly like log lines and
// file names of an international user: most bytes ASCII, the rest Latin,
// CJK and a few emoji.
std::string makeMixedText(std::size_t bytes) {
  std::mt19937 rng(42);
  std::string out;
  out.reserve(bytes + 64);
  const char32_t latin[] = {0xE9, 0xE8, 0xFC, 0xF6, 0xDF, 0xE7, 0xF1, 0xC5, 0x0416, 0x03B1};
  while (out.size() < bytes) {
    const unsigned int kind = rng() % 100;
    const unsigned int len = 2 + rng() % 9;
    for (unsigned int i = 0; i < len; ++i) {
      if (kind < 55)
        out.push_back(static_cast<char>('a' + rng() % 26));
      else if (kind < 75)
        tavro::bench::AppendUtf8(
            out, (rng() % 3 == 0) ? latin[rng() % 10] : static_cast<char32_t>('a' + rng() % 26));
      else if (kind < 95)
        tavro::bench::AppendUtf8(out, 0x4E00 + rng() % 0x5000);
      else
        tavro::bench::AppendUtf8(out, 0x1F600 + rng() % 0x40);
    }
    out.push_back(rng() % 8 == 0 ? '\n' : ' ');
  }
  // Cut at a character boundary.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
  out.resize(end);
  return out;
}

constexpr const char* kBench = "bench_utf8";

template <class F>
double Timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return tavro::bench::Seconds(t0);
}

// One operation, ours and glibc's in turns.
template <class Ours, class Glibc>
void Pair(const std::string& what, std::size_t bytes, int rounds, Ours&& ours, Glibc&& glibc) {
  tavro::bench::Paired p = tavro::bench::Alternate(
      rounds, [&] { return Timed(ours); }, [&] { return Timed(glibc); });
  const double mb = static_cast<double>(bytes) / 1e6;
  tavro::bench::Report(kBench, what, "MB/s", tavro::bench::Rates(mb, p.ours),
                       tavro::bench::Rates(mb, p.peer), p.ratio, "glibc C.UTF-8");
}

void runSet(const char* title, const std::string& utf8, const tavro::bench::Options& opt) {
  const std::size_t n = utf8.size();
  std::vector<wchar_t> wide(n + 1);
  std::vector<wchar_t> wideRef(n + 1);
  std::string back(n * 2 + 8, '\0');
  std::string backRef(n * 2 + 8, '\0');

  // The wide text both encoders start from is glibc's decoding, which keeps
  // the emoji (the library's decoder turns 4-byte sequences into '?').
  const std::size_t chars = std::mbstowcs(wideRef.data(), utf8.c_str(), wideRef.size());
  if (chars == static_cast<std::size_t>(-1)) {
    std::fprintf(stderr, "test text does not decode under C.UTF-8\n");
    std::exit(1);
  }

  // The results first. Decoding: the same characters, except that where glibc
  // has a character beyond U+FFFF the library may have '?'.
  unsigned int got = UnicodeConverter::UTF8ToWide(wide.data(), utf8.c_str(),
                                                  static_cast<unsigned int>(wide.size()));
  if (opt.corruptPeer) wideRef[chars / 2] ^= 1;  // a deliberately wrong peer result
  tavro::bench::Expect(got == chars + 1, kBench,
                       std::string(title) + ": decoded " + std::to_string(got) +
                           " characters with the terminator, glibc " + std::to_string(chars));
  for (std::size_t i = 0; i < chars; ++i) {
    const bool same = wide[i] == wideRef[i] || (wideRef[i] > 0xFFFF && wide[i] == L'?');
    tavro::bench::Expect(
        same, kBench,
        std::string(title) + ": decoded text differs at character " + std::to_string(i));
  }
  if (opt.corruptPeer) wideRef[chars / 2] ^= 1;
  // Encoding: both must give back the original bytes.
  unsigned int wrote = UnicodeConverter::wideToUTF8(&back[0], wideRef.data(),
                                                    static_cast<unsigned int>(back.size()));
  std::size_t wroteRef = std::wcstombs(&backRef[0], wideRef.data(), backRef.size());
  tavro::bench::Expect(wrote == n + 1 && std::memcmp(back.data(), utf8.data(), n) == 0, kBench,
                       std::string(title) + ": the library's encoding is not the original text");
  tavro::bench::Expect(wroteRef == n && std::memcmp(backRef.data(), utf8.data(), n) == 0, kBench,
                       std::string(title) + ": glibc's encoding is not the original text");

  std::printf("\n%s: %.1f MiB of UTF-8, %zu characters, %d pairs\n", title,
              static_cast<double>(n) / (1 << 20), chars, opt.rounds);
  const std::string t = std::string(title) + ": ";
  Pair(
      t + "UTF-8 -> wide", n, opt.rounds,
      [&] {
        UnicodeConverter::UTF8ToWide(wide.data(), utf8.c_str(),
                                     static_cast<unsigned int>(wide.size()));
      },
      [&] { std::mbstowcs(wideRef.data(), utf8.c_str(), wideRef.size()); });
  Pair(
      t + "UTF-8 -> wide (length + convert)", n, opt.rounds,
      [&] {
        const unsigned int need = UnicodeConverter::UTF8ToWideCharLen(utf8.c_str());
        UnicodeConverter::UTF8ToWide(wide.data(), utf8.c_str(), need);
      },
      [&] {
        const std::size_t need = std::mbstowcs(nullptr, utf8.c_str(), 0) + 1;
        std::mbstowcs(wideRef.data(), utf8.c_str(), need);
      });
  Pair(
      t + "wide -> UTF-8", n, opt.rounds,
      [&] {
        UnicodeConverter::wideToUTF8(&back[0], wideRef.data(),
                                     static_cast<unsigned int>(back.size()));
      },
      [&] { std::wcstombs(&backRef[0], wideRef.data(), backRef.size()); });
  Pair(
      t + "wide -> UTF-8 (length + convert)", n, opt.rounds,
      [&] {
        const unsigned int need = UnicodeConverter::wideToUTF8ByteLen(wideRef.data());
        UnicodeConverter::wideToUTF8(&back[0], wideRef.data(), need);
      },
      [&] {
        const std::size_t need = std::wcstombs(nullptr, wideRef.data(), 0) + 1;
        std::wcstombs(&backRef[0], wideRef.data(), need);
      });
}

}  // namespace

int main(int argc, char** argv) {
  const tavro::bench::Options opt = tavro::bench::ParseOptions(argc, argv, 7);
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
    std::fprintf(stderr, "C.UTF-8 locale missing\n");
    return 1;
  }
  const std::size_t bytes = opt.quick ? (1u << 20) : kTextBytes;
  std::printf(
      "bench_utf8: UnicodeConverter against glibc mbstowcs/wcstombs under C.UTF-8,\n"
      "in turns; ratios: glibc's time / ours per pair, above 1: ours is faster\n");
  runSet("mixed", makeMixedText(bytes), opt);
  std::string ascii = makeMixedText(bytes);
  for (char& c : ascii)
    if (static_cast<unsigned char>(c) >= 0x80) c = 'x';
  runSet("ASCII", ascii, opt);
  return 0;
}
