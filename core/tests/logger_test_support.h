#ifndef LOGGER_TEST_SUPPORT_H
#define LOGGER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

// Every test program of the library runs under a UTF-8 global locale, as
// the host programs do.
class Utf8LocaleEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { std::locale::global(std::locale("C.UTF-8")); }
};

// A fresh folder below the system's temporary folder, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = "/tmp/qrnlogtest.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        path_ = made != nullptr ? made : "";
    }
    ~TempFolder()
    {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    const std::string& path() const { return path_; }
    std::wstring wpath() const { return std::wstring(path_.begin(), path_.end()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The file's 4-byte little-endian characters.
inline std::wstring ReadUtf32(const std::string& path)
{
    std::string bytes = ReadBytes(path);
    std::wstring text;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        std::uint32_t u = static_cast<unsigned char>(bytes[i]) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2])) << 16) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 3])) << 24);
        text.push_back(static_cast<wchar_t>(u));
    }
    return text;
}

inline std::string Utf32Bytes(const std::wstring& text)
{
    std::string bytes;
    for (wchar_t c : text) {
        std::uint32_t u = static_cast<std::uint32_t>(c);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// Lines of a log file (each ends "\r\n").
inline std::vector<std::wstring> LogLines(const std::string& path)
{
    std::wstring text = ReadUtf32(path);
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

inline std::vector<std::wstring> SplitFields(const std::wstring& line)
{
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = line.find(L" | ", start);
        if (end == std::wstring::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 3;
    }
}

// The message field of a line (the last field, without its full stop).
inline std::wstring MessageOf(const std::wstring& line)
{
    std::vector<std::wstring> fields = SplitFields(line);
    std::wstring message = fields.empty() ? std::wstring() : fields.back();
    if (!message.empty() && message.back() == L'.')
        message.pop_back();
    return message;
}

#endif
