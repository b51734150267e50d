/*
 * Runs a line-oriented command shell for unit tests. Execute reads UTF-8 bytes from a
 * utInputStream one character at a time, GetUncommentedString folds each line into words separated
 * by single spaces without comments, and ExecuteCommand loads the line into m_argStream and reads
 * its first word into m_strCommand. Commands are matched by chains of Command calls, first
 * DerivedCommands and then InternalCommandList, and each body parses its own arguments from
 * m_argStream. The same chains print help when m_bHelpMode is set. All text output goes through
 * m_outStream as UTF-8.
 */
#include "qrncore/utcommandprocessor.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <thread>
#include <vector>

namespace {

// Stands for a character that could not be read or decoded.
const wchar_t kReplacement = L'^';

std::string Utf8(const std::wstring& text) {
  std::string bytes;
  utOutputStream::wideToUTF8(text.c_str(), bytes);
  return bytes;
}

// A zero character becomes one zero byte, because wideToUTF8 would otherwise see an empty text.
std::string Utf8(wchar_t c) {
  wchar_t text[2] = {c, L'\0'};
  std::string bytes;
  if (c == L'\0')
    bytes.push_back('\0');
  else
    utOutputStream::wideToUTF8(text, bytes);
  return bytes;
}

// The narrow text for the shell and for file names, through the process's
// locale (wcstombs); false when some character has no narrow form.
bool ToMultiByte(const std::wstring& text, std::string& out) {
  out.clear();
  // The first call only measures, and -1 means some character has no narrow form in the current
  // locale. The extra byte holds the terminator that the second call writes.
  std::size_t size = std::wcstombs(nullptr, text.c_str(), 0);
  if (size == static_cast<std::size_t>(-1)) return false;
  std::vector<char> buffer(size + 1, '\0');
  std::wcstombs(buffer.data(), text.c_str(), size + 1);
  out.assign(buffer.data(), size);
  return true;
}

// The quoted-argument reader, shared by the wide argument stream and the
// byte stream of a script.
template <class Stream>
Stream& ReadQuoted(Stream& in, std::wstring& value) {
  typedef typename Stream::traits_type Traits;
  value.clear();
  auto* buffer = in.rdbuf();
  if (buffer == nullptr) {
    in.setstate(std::ios_base::failbit);
    return in;
  }
  enum { Start, Plain, Quoted, Escape } state = Start;
  for (;;) {
    // Characters are taken straight from the stream buffer, so no sentry runs and nothing is
    // skipped beforehand.
    typename Traits::int_type next = buffer->sbumpc();
    if (Traits::eq_int_type(next, Traits::eof())) {
      if (state == Plain)
        in.setstate(std::ios_base::eofbit);
      else
        in.setstate(std::ios_base::eofbit | std::ios_base::failbit);
      return in;
    }
    // A byte of the script stream stands for one character, unsigned.
    const wchar_t c = sizeof(typename Stream::char_type) == 1
                          ? static_cast<wchar_t>(static_cast<unsigned char>(next))
                          : static_cast<wchar_t>(next);
    switch (state) {
      case Start:
        if (c == L' ') break;
        if (c == L'"')
          state = Quoted;
        else {
          value.push_back(c);
          state = Plain;
        }
        break;
      case Plain:
        if (c == L' ') return in;
        if (c == L'"')
          state = Quoted;
        else
          value.push_back(c);
        break;
      case Quoted:
        if (c == L'"')
          state = Plain;
        else if (c == L'\\')
          state = Escape;
        else
          value.push_back(c);
        break;
      case Escape:
        if (c == L'"' || c == L'\\') {
          value.push_back(c);
          state = Quoted;
        } else {
          in.setstate(std::ios_base::failbit);
          return in;
        }
        break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- streams

utInputStream::utInputStream(std::streambuf* buffer) : std::istream(buffer) {}

utInputStream::~utInputStream() = default;

// Takes one byte. At end of input, or with no buffer, it gives '^', sets eofbit and failbit, and
// returns false.
bool utInputStream::getNextCharacter(utInputStream& in, unsigned char& out) {
  std::streambuf* buffer = in.rdbuf();
  int next = buffer != nullptr ? buffer->sbumpc() : std::char_traits<char>::eof();
  if (next == std::char_traits<char>::eof()) {
    out = '^';
    in.setstate(std::ios_base::eofbit | std::ios_base::failbit);
    return false;
  }
  out = static_cast<unsigned char>(next);
  return true;
}

// Decodes one UTF-8 character of up to three bytes. Lead bytes up to 0xBF stand for themselves, so
// ASCII and stray continuation bytes pass through. For lead 0xC3 and b1 0xA9 the result is (0x03
// << 6) + 0x29 = 0xE9. Continuation bytes are not checked, and if input ends in the middle of a
// sequence c stays kReplacement.
utInputStream& operator>>(utInputStream& in, wchar_t& c) {
  c = kReplacement;
  unsigned char lead;
  if (!utInputStream::getNextCharacter(in, lead)) return in;
  if (lead <= 0xBF) {
    c = static_cast<wchar_t>(lead);
    return in;
  }
  unsigned char b1, b2;
  if (lead <= 0xDF) {
    if (!utInputStream::getNextCharacter(in, b1)) return in;
    c = static_cast<wchar_t>(((lead - 0xC0) << 6) + (b1 - 0x80));
    return in;
  }
  if (lead <= 0xEF) {
    if (!utInputStream::getNextCharacter(in, b1) || !utInputStream::getNextCharacter(in, b2))
      return in;
    c = static_cast<wchar_t>(((lead - 0xE0) << 12) + ((b1 - 0x80) << 6) + (b2 - 0x80));
    return in;
  }
  // Four- to six-byte forms are not decoded: their bytes are dropped.
  const int more = lead <= 0xF7 ? 3 : lead <= 0xFB ? 4 : 5;
  for (int i = 0; i < more; ++i) {
    if (!utInputStream::getNextCharacter(in, b1)) break;
  }
  c = kReplacement;
  return in;
}

std::wistream& operator>>(std::wistream& in, UT_QuotedString& value) {
  return ReadQuoted(in, value);
}

utInputStream& operator>>(utInputStream& in, UT_QuotedString& value) {
  // Reads through the byte-stream form, so each byte becomes one character and UTF-8 sequences
  // inside the argument are not decoded.
  ReadQuoted(static_cast<std::istream&>(in), value);
  return in;
}

// Writes the value in the form ReadQuoted reads back: in quotes, with a backslash before each
// quote and backslash.
utOutputStream& operator<<(utOutputStream& out, const UT_QuotedString& value) {
  std::wstring escaped;
  escaped.reserve(value.size() + 2);
  escaped.push_back(L'"');
  for (wchar_t c : value) {
    if (c == L'"' || c == L'\\') escaped.push_back(L'\\');
    escaped.push_back(c);
  }
  escaped.push_back(L'"');
  out << Utf8(escaped);
  return out;
}

// ---------------------------------------------------------------- processor

UT_CommandProcessor::UT_CommandProcessor(bool echo, bool prompt)
    : m_bHelpMode(false),
      m_bEcho(echo),
      m_bPrompt(prompt),
      m_bCommandFound(false),
      m_bQuit(false) {}

UT_CommandProcessor::~UT_CommandProcessor() = default;

void UT_CommandProcessor::WriteLineEnd() {
  m_outStream << '\n';
  m_outStream.flush();
}

void UT_CommandProcessor::WriteWide(const std::wstring& text) { m_outStream << Utf8(text); }

void UT_CommandProcessor::WriteSeparator() { m_outStream << std::string(79, '='); }

// Runs one command per line until quit is set or the stream fails. The last line still runs when
// input ends without a line feed, because the partial line is returned first and fail is tested
// only after ExecuteCommand.
void UT_CommandProcessor::Execute(utInputStream& in) {
  if (in.fail()) return;
  while (!m_bQuit) {
    if (m_bPrompt) {
      m_outStream << ">";
      m_outStream.flush();
    }
    bool flag = false;
    std::wstring line = GetUncommentedString(in, flag);
    ExecuteCommand(line);
    if (in.fail()) return;
  }
}

// Builds one command line. Leading spaces are dropped, runs of spaces and tabs after a word become
// one space, a CR inside a word is dropped, and a # at line start or after a blank ignores the
// rest of the line. For "  run  a\tb # c" it returns "run a b". Echo writes every character read
// except spaces and flushes at each line feed.
std::wstring UT_CommandProcessor::GetUncommentedString(utInputStream& in, bool& flag) {
  flag = true;
  enum { LineStart, Word, Blank, Comment } state = LineStart;
  std::wstring line;
  for (;;) {
    wchar_t c;
    in >> c;
    if (in.eof() || in.fail()) return line;
    if (m_bEcho && c != L' ') {
      m_outStream << Utf8(c);
      if (c == L'\n') m_outStream.flush();
    }
    switch (state) {
      case LineStart:
        if (c == L'#')
          state = Comment;
        else if (c == L'\n')
          return line;
        else if (c != L' ') {
          line.push_back(c);
          state = Word;
        }
        break;
      case Word:
        if (c == L'\r') break;
        if (c == L'\n') return line;
        if (c == L'\t' || c == L' ')
          state = Blank;
        else
          line.push_back(c);
        break;
      case Blank:
        if (c == L'#')
          state = Comment;
        else if (c == L'\n')
          return line;
        else if (c != L' ') {
          line.push_back(L' ');
          line.push_back(c);
          state = Word;
        }
        break;
      case Comment:
        if (c == L'\n') return line;
        break;
    }
  }
}

// The argument stream's error state is cleared and it is refilled, so each command body's >> reads
// start right after the command name.
void UT_CommandProcessor::ExecuteCommand(const std::wstring& line) {
  if (line.empty()) return;
  m_argStream.clear();
  m_argStream.str(line);
  m_strCommand.clear();
  m_argStream >> m_strCommand;
  m_bHelpMode = false;
  m_bCommandFound = false;
  m_outStream.flush();

  DerivedCommands();
  // Internal commands are tried only when no derived command matched, so a derived command of the
  // same name wins.
  if (!m_bCommandFound) InternalCommandList();
  if (!m_bCommandFound) {
    m_outStream << "Command '";
    WriteWide(m_strCommand);
    m_outStream << "' not found: type ? to see a list of commands";
  }
  WriteLineEnd();
}

// Matching is exact and case-sensitive. In help mode with an empty m_strCommand, every name prints
// one line and false is returned, so no body runs. With a name set, only the match prints its
// header and returns true, and its body then prints its arguments and returns early.
bool UT_CommandProcessor::Command(const std::wstring& name, const std::wstring& description) {
  if (name != m_strCommand) {
    if (m_bHelpMode && m_strCommand.empty()) {
      m_outStream << std::setw(15) << Utf8(name) << std::setw(0) << "  ";
      WriteWide(description);
      WriteLineEnd();
    }
    return false;
  }
  if (m_bHelpMode) {
    m_outStream << "    ";
    WriteWide(name);
    m_outStream << " : ";
    WriteWide(description);
    WriteLineEnd();
    WriteLineEnd();
  }
  m_bCommandFound = true;
  return true;
}

void UT_CommandProcessor::PrintSingleArgument(const wchar_t* type, const wchar_t* name,
                                              const wchar_t* description) {
  std::wstring typeAndName = type != nullptr ? type : L"";
  typeAndName += L" ";
  typeAndName += name != nullptr ? name : L"";
  m_outStream << "   " << std::setw(30) << Utf8(typeAndName) << std::setw(0) << " - ";
  WriteWide(description != nullptr ? description : L"");
  WriteLineEnd();
}

void UT_CommandProcessor::PrintArgumentErrorMessage(const wchar_t* name) {
  WriteSeparator();
  WriteLineEnd();
  WriteLineEnd();
  m_outStream << "Error parsing command argument \"";
  WriteWide(name != nullptr ? name : L"");
  m_outStream << "\" !";
  WriteLineEnd();
  WriteLineEnd();

  // Reruns the lookup in help mode for the same m_strCommand, so the failed command lists its
  // arguments. m_bCommandFound is saved and restored so the caller's lookup still ends as found.
  m_bHelpMode = true;
  const bool found = m_bCommandFound;
  m_bCommandFound = false;
  DerivedCommands();
  if (!m_bCommandFound) InternalCommandList();
  m_bHelpMode = false;
  m_bCommandFound = found;

  WriteLineEnd();
  WriteSeparator();
  WriteLineEnd();
  WriteLineEnd();
}

// Consumes the UTF-8 byte order mark EF BB BF and returns true. Otherwise it pushes the bytes it
// read back into the buffer, last first, and returns false.
bool UT_CommandProcessor::CheckUTF8Marker(utInputStream& in) {
  static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return false;
  int read[3];
  int count = 0;
  bool matches = true;
  while (count < 3) {
    int next = buffer->sbumpc();
    if (next == std::char_traits<char>::eof()) {
      matches = false;
      break;
    }
    read[count++] = next;
    if (static_cast<unsigned char>(next) != kMark[count - 1]) {
      matches = false;
      break;
    }
  }
  if (matches) return true;
  for (int i = count - 1; i >= 0; --i) buffer->sputbackc(static_cast<char>(read[i]));
  return false;
}

void UT_CommandProcessor::InternalCommandList() {
  if (Command(L"EchoOn", L"Turn on command echoing")) {
    if (m_bHelpMode) return;
    m_bEcho = true;
  }
  if (Command(L"EchoOff", L"Turn off command echoing")) {
    if (m_bHelpMode) return;
    m_bEcho = false;
  }
  // Lists every command. m_strCommand is emptied so each Command call prints its line: derived
  // ones first, then these internal ones through a recursive call, where the help-mode return in
  // each branch keeps the bodies from running.
  if (Command(L"?", L"Display the list of available commands.")) {
    if (m_bHelpMode) return;
    m_bHelpMode = true;
    m_strCommand.clear();
    WriteSeparator();
    WriteLineEnd();
    WriteLineEnd();
    m_bCommandFound = false;
    DerivedCommands();
    WriteLineEnd();
    InternalCommandList();
    m_bCommandFound = true;
    WriteLineEnd();
    WriteSeparator();
    WriteLineEnd();
    WriteLineEnd();
    m_bHelpMode = false;
    m_strCommand = L"?";
    return;
  }
  // Looks up one named command in help mode, so only that command prints its arguments. Afterwards
  // m_strCommand and m_bCommandFound are restored, so the outer lookup ends as help being found.
  if (Command(L"help", L"Display the arguments for a single command.")) {
    std::wstring commandName;
    if (m_bHelpMode) {
      PrintSingleArgument(L"utString", L"commandName", L"the command to check for help");
    } else if (!(m_argStream >> commandName)) {
      PrintArgumentErrorMessage(L"commandName");
      return;
    }
    if (m_bHelpMode) return;
    WriteSeparator();
    WriteLineEnd();
    WriteLineEnd();
    m_bHelpMode = true;
    m_strCommand = commandName;
    const bool found = m_bCommandFound;
    m_bCommandFound = false;
    DerivedCommands();
    if (!m_bCommandFound) InternalCommandList();
    if (!m_bCommandFound) {
      m_outStream << "Command '";
      WriteWide(commandName);
      m_outStream << "' not found: type ? to see a list of commands";
      WriteLineEnd();
    }
    WriteLineEnd();
    WriteSeparator();
    WriteLineEnd();
    WriteLineEnd();
    m_bHelpMode = false;
    m_strCommand = L"help";
    m_bCommandFound = found;
    return;
  }
  if (Command(L"quit", L"quit the unit tester")) {
    if (m_bHelpMode) return;
    m_bQuit = true;
  }
}

// ---------------------------------------------------------------- unit test

UT_UnitTest::UT_UnitTest(bool echo, bool prompt) : UT_CommandProcessor(echo, prompt) {}

UT_UnitTest::~UT_UnitTest() = default;

// Commands from TestCommands take precedence over the basic ones below.
void UT_UnitTest::DerivedCommands() {
  TestCommands();
  if (!m_bCommandFound) BasicUTCommands();
}

void UT_UnitTest::BasicUTCommands() {
  // Runs the argument through std::system after converting it to the locale's narrow form; status
  // stays -1 when that conversion fails. Output is flushed first so it comes before anything the
  // command prints.
  if (Command(L"Execute", L"Execute a shell command.")) {
    UT_QuotedString command;
    if (m_bHelpMode) {
      PrintSingleArgument(L"UT_QuotedString", L"command",
                          L"The command to execute. ( Can be quoted. )");
    } else if (!(m_argStream >> command)) {
      PrintArgumentErrorMessage(L"command");
      return;
    }
    if (m_bHelpMode) return;
    // Running the script's command text in the shell is this command's job.
    std::string narrow;
    int status = -1;
    if (ToMultiByte(command, narrow)) {
      m_outStream.flush();
      status = std::system(narrow.c_str());
    }
    m_outStream << "'";
    WriteWide(command);
    m_outStream << "' returned " << status;
    WriteLineEnd();
  }
  if (Command(L"Source", L"Execute commands in an external file.")) {
    UT_QuotedString fileName;
    if (m_bHelpMode) {
      PrintSingleArgument(L"UT_QuotedString", L"utFilename",
                          L"The file containing commands to execute.");
    } else if (!(m_argStream >> fileName)) {
      PrintArgumentErrorMessage(L"utFilename");
      return;
    }
    if (m_bHelpMode) return;
    // Runs the file as a nested script with echo on and prompt off, restoring both afterwards. A
    // file that cannot be opened is skipped without a message.
    const bool echo = m_bEcho;
    const bool prompt = m_bPrompt;
    m_bEcho = true;
    m_bPrompt = false;
    std::string narrow;
    if (ToMultiByte(fileName, narrow)) {
      std::filebuf file;
      if (file.open(narrow, std::ios_base::in | std::ios_base::binary) != nullptr) {
        utInputStream script(&file);
        Execute(script);
      }
    }
    m_bEcho = echo;
    m_bPrompt = prompt;
    // A quit inside the script ends only the script. m_strCommand gets a name no command here has,
    // so the remaining Command calls of this lookup cannot match whatever the script left in it
    // and run again.
    m_bQuit = false;
    m_bHelpMode = false;
    m_bCommandFound = true;
    m_strCommand = L".Execute";
  }
  if (Command(L"Delay", L"Sleep for a number of milliseconds")) {
    int milliseconds = 0;
    if (m_bHelpMode) {
      PrintSingleArgument(L"int", L"milliseconds", L"The number of milliseconds to sleep");
    } else if (!(m_argStream >> milliseconds)) {
      PrintArgumentErrorMessage(L"milliseconds");
      return;
    }
    if (m_bHelpMode) return;
    // In 64 bits: a long delay must not wrap into a short or endless one.
    const std::int64_t microseconds = static_cast<std::int64_t>(milliseconds) * 1000;
    // Zero and negative values do not sleep.
    if (microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  }
  if (Command(L"SetGenerateVariableData", L"Use to enable/disable variable data output.")) {
    bool enable = false;
    if (m_bHelpMode) {
      PrintSingleArgument(L"bool", L"bEnable", L"1 -> enable, 0 -> disable");
    } else if (!(m_argStream >> enable)) {
      PrintArgumentErrorMessage(L"bEnable");
      return;
    }
    if (m_bHelpMode) return;
    // Only reports the parsed value; nothing else changes here.
    m_outStream << "Setting generate variable data to " << (enable ? "true." : "false.");
    WriteLineEnd();
  }
}
