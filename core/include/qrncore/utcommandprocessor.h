#pragma once

#include <istream>
#include <sstream>
#include <streambuf>
#include <string>

#include "qrncore/qrnexport.h"
#include "qrncore/unicodeconverter.h"

// An 8-bit input stream on a script file's buffer.
class QRNCORE_API utInputStream : public std::istream {
 public:
  explicit utInputStream(std::streambuf* buffer);
  ~utInputStream() override;

  // The next byte straight from the buffer of in; at the end false, out
  // "^", and the end-of-file and failure states set.
  static bool getNextCharacter(utInputStream& in, unsigned char& out);
};

// Decodes one UTF-8 character ("^" for what cannot be decoded).
QRNCORE_API utInputStream& operator>>(utInputStream& in, wchar_t& c);

// A command argument that may be written in double quotes, with a backslash
// before a double quote or a backslash inside the quotes.
class QRNCORE_API UT_QuotedString : public std::wstring {
 public:
  UT_QuotedString() = default;
  UT_QuotedString(const std::wstring& text) : std::wstring(text) {}
  UT_QuotedString(const wchar_t* text) : std::wstring(text) {}
};

QRNCORE_API std::wistream& operator>>(std::wistream& in, UT_QuotedString& value);
// Takes bytes, one character each, without UTF-8 decoding.
QRNCORE_API utInputStream& operator>>(utInputStream& in, UT_QuotedString& value);
// Writes the value in double quotes, escaping " and \ with a backslash.
QRNCORE_API utOutputStream& operator<<(utOutputStream& out, const UT_QuotedString& value);

// Runs unit-test scripts: each line is a command word and its arguments.
// A derived class lists its commands in DerivedCommands, one block each:
//
//   if (Command(L"Name", L"One-line description")) {
//       int n = 0;
//       if (m_bHelpMode) PrintSingleArgument(L"int", L"n", L"What n is");
//       else if (!(m_argStream >> n)) { PrintArgumentErrorMessage(L"n"); return; }
//       if (m_bHelpMode) return;
//       ... run it, writing to m_outStream ...
//   }
class QRNCORE_API UT_CommandProcessor {
 public:
  UT_CommandProcessor(bool echo, bool prompt);
  virtual ~UT_CommandProcessor();
  UT_CommandProcessor(const UT_CommandProcessor&) = delete;
  UT_CommandProcessor& operator=(const UT_CommandProcessor&) = delete;

  // Runs the script until its end or quit.
  virtual void Execute(utInputStream& in);
  // The derived class's command list.
  virtual void DerivedCommands() = 0;
  // The built-in commands: EchoOn, EchoOff, ?, help, quit.
  virtual void InternalCommandList();

  // Reads one script line, without comments and with blanks folded.
  std::wstring GetUncommentedString(utInputStream& in, bool& flag);
  // Runs one line.
  void ExecuteCommand(const std::wstring& line);
  // True when name is the command to run (or, in help mode, to describe).
  bool Command(const std::wstring& name, const std::wstring& description);
  void PrintSingleArgument(const wchar_t* type, const wchar_t* name, const wchar_t* description);
  void PrintArgumentErrorMessage(const wchar_t* name);
  // Consumes a leading UTF-8 byte-order mark; anything else is put back.
  bool CheckUTF8Marker(utInputStream& in);

 protected:
  // A line end: every one flushes the output.
  void WriteLineEnd();
  void WriteWide(const std::wstring& text);
  void WriteSeparator();

  bool m_bHelpMode;
  bool m_bEcho;
  bool m_bPrompt;
  bool m_bCommandFound;
  bool m_bQuit;
  std::wstring m_strCommand;
  std::wistringstream m_argStream;
  utOutputStream m_outStream;
};

// A processor with the basic test commands Execute, Source, Delay and
// SetGenerateVariableData; a concrete test lists its own in TestCommands.
class QRNCORE_API UT_UnitTest : public UT_CommandProcessor {
 public:
  UT_UnitTest(bool echo, bool prompt);
  ~UT_UnitTest() override;

  void DerivedCommands() override;
  virtual void TestCommands() = 0;
  virtual void BasicUTCommands();
};
