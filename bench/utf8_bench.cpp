// UTF-8 <-> wide conversion of libqrncore against glibc's mbstowcs/wcstombs
// under C.UTF-8, on 64 MiB of mixed text (ASCII, Latin, CJK, 4-byte emoji)
// and, for reference, on pure ASCII. Prints MB/s (of UTF-8 bytes) side by side.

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

#include "qrncore/unicodeconverter.h"

namespace {

const std::size_t kTextBytes = 64u << 20;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Words of varying script separated by spaces, roughly like log lines and
// file names of an international user: most bytes ASCII, the rest Latin,
// CJK and a few emoji.
std::string makeMixedText(std::size_t bytes)
{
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
                appendUtf8(out, (rng() % 3 == 0) ? latin[rng() % 10] : static_cast<char32_t>('a' + rng() % 26));
            else if (kind < 95)
                appendUtf8(out, 0x4E00 + rng() % 0x5000);
            else
                appendUtf8(out, 0x1F600 + rng() % 0x40);
        }
        out.push_back(rng() % 8 == 0 ? '\n' : ' ');
    }
    // Cut at a character boundary.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80)
        --end;
    out.resize(end);
    return out;
}

double bestSeconds(int rounds, const std::function<void()>& run)
{
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void row(const char* what, std::size_t bytes, double ours, double glibc)
{
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-34s %10.0f MB/s %10.0f MB/s %8.2fx\n", what, mb / ours, mb / glibc, glibc / ours);
}

void runSet(const char* title, const std::string& utf8)
{
    const std::size_t n = utf8.size();
    std::vector<wchar_t> wide(n + 1);
    std::vector<wchar_t> wideRef(n + 1);
    std::string back(n * 2 + 8, '\0');
    std::string backRef(n * 2 + 8, '\0');
    const int rounds = 5;

    // The wide text both encoders start from is glibc's decoding, which keeps
    // the emoji (the library's decoder turns 4-byte sequences into '?').
    const std::size_t chars = std::mbstowcs(wideRef.data(), utf8.c_str(), wideRef.size());
    if (chars == static_cast<std::size_t>(-1)) {
        std::fprintf(stderr, "test text does not decode under C.UTF-8\n");
        std::exit(1);
    }

    unsigned int got = 0;
    const double decOurs = bestSeconds(rounds, [&] {
        got = UnicodeConverter::UTF8ToWide(wide.data(), utf8.c_str(), static_cast<unsigned int>(wide.size()));
    });
    std::size_t gotRef = 0;
    const double decGlibc = bestSeconds(rounds, [&] { gotRef = std::mbstowcs(wideRef.data(), utf8.c_str(), wideRef.size()); });

    const double decLenOurs = bestSeconds(rounds, [&] {
        const unsigned int need = UnicodeConverter::UTF8ToWideCharLen(utf8.c_str());
        got = UnicodeConverter::UTF8ToWide(wide.data(), utf8.c_str(), need);
    });
    const double decLenGlibc = bestSeconds(rounds, [&] {
        const std::size_t need = std::mbstowcs(nullptr, utf8.c_str(), 0) + 1;
        gotRef = std::mbstowcs(wideRef.data(), utf8.c_str(), need);
    });

    unsigned int wrote = 0;
    const double encOurs = bestSeconds(rounds, [&] {
        wrote = UnicodeConverter::wideToUTF8(&back[0], wideRef.data(), static_cast<unsigned int>(back.size()));
    });
    std::size_t wroteRef = 0;
    const double encGlibc = bestSeconds(rounds, [&] { wroteRef = std::wcstombs(&backRef[0], wideRef.data(), backRef.size()); });

    const double encLenOurs = bestSeconds(rounds, [&] {
        const unsigned int need = UnicodeConverter::wideToUTF8ByteLen(wideRef.data());
        wrote = UnicodeConverter::wideToUTF8(&back[0], wideRef.data(), need);
    });
    const double encLenGlibc = bestSeconds(rounds, [&] {
        const std::size_t need = std::wcstombs(nullptr, wideRef.data(), 0) + 1;
        wroteRef = std::wcstombs(&backRef[0], wideRef.data(), need);
    });

    // Both encoders must produce the original bytes.
    if (wrote != n + 1 || wroteRef != n || std::memcmp(back.data(), utf8.data(), n) != 0) {
        std::fprintf(stderr, "round trip mismatch (%u / %zu bytes)\n", wrote, wroteRef);
        std::exit(1);
    }

    std::printf("\n%s: %.1f MiB of UTF-8, %zu characters, best of %d\n", title, static_cast<double>(n) / (1 << 20),
                chars, rounds);
    std::printf("%-34s %15s %15s %9s\n", "", "libqrncore", "glibc", "qrn/glibc");
    row("UTF-8 -> wide", n, decOurs, decGlibc);
    row("UTF-8 -> wide (length + convert)", n, decLenOurs, decLenGlibc);
    row("wide -> UTF-8", n, encOurs, encGlibc);
    row("wide -> UTF-8 (length + convert)", n, encLenOurs, encLenGlibc);
    std::printf("(%u / %zu characters decoded)\n", got - 1, gotRef);
}

} // namespace

int main()
{
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "C.UTF-8 locale missing\n");
        return 1;
    }
    runSet("Mixed text (ASCII, Latin, CJK, emoji)", makeMixedText(kTextBytes));
    std::string ascii = makeMixedText(kTextBytes);
    for (char& c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = 'x';
    runSet("ASCII only", ascii);
    return 0;
}
