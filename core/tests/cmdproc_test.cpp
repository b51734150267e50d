// The unit-test command processor: script reading, dispatch, help, the
// basic and built-in commands, and its stream helpers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logger_test_support.h"
#include "qrncore/utcommandprocessor.h"

namespace {

const std::string kSeparator(79, '=');

// A test of its own with two commands.
class SampleTest : public UT_UnitTest {
 public:
  SampleTest(bool echo = false, bool prompt = false) : UT_UnitTest(echo, prompt) {}

  void TestCommands() override {
    if (Command(L"Add", L"Add two numbers")) {
      int a = 0, b = 0;
      if (m_bHelpMode) {
        PrintSingleArgument(L"int", L"a", L"The first number");
        PrintSingleArgument(L"int", L"b", L"The second number");
      } else {
        // Reads a, then b, from the argument stream in order. On the first failure it prints that
        // argument's error and returns before anything is written. The sample script shows this:
        // "Add" with one number gives ArgumentError("b", addUsage).
        if (!(m_argStream >> a)) {
          PrintArgumentErrorMessage(L"a");
          return;
        }
        if (!(m_argStream >> b)) {
          PrintArgumentErrorMessage(L"b");
          return;
        }
      }
      // In help mode the argument block above has only printed the argument lines, so the block
      // stops here and never writes a sum.
      if (m_bHelpMode) return;
      // "Add 2 3" writes "sum 5". The line feed that follows in every expected output is not
      // written by this method.
      m_outStream << "sum " << a + b;
    }
    if (Command(L"Say", L"Write a value back in quoted form")) {
      UT_QuotedString value;
      if (m_bHelpMode) {
        PrintSingleArgument(L"UT_QuotedString", L"value", L"Any text");
      } else if (!(m_argStream >> value)) {
        PrintArgumentErrorMessage(L"value");
        return;
      }
      if (m_bHelpMode) return;
      m_outStream << value;
    }
  }
};

// A test whose own help command hides the built-in one.
class HelpHider : public UT_UnitTest {
 public:
  HelpHider(bool echo = false, bool prompt = false) : UT_UnitTest(echo, prompt) {}
  void TestCommands() override {
    // Declares a command called help. The test below shows that "help Delay" runs this block
    // instead of the built-in help, while "?" lists both commands.
    if (Command(L"help", L"own help")) {
      if (m_bHelpMode) return;
      m_outStream << "own help ran";
    }
  }
};

// Sends standard output to a string while the processor is alive.
class Captured {
 public:
  // Swaps cout's buffer in the constructor and puts the old one back in the destructor. Anything
  // written to cout in between, including during other objects' destruction, lands in buffer_.
  Captured() : saved_(std::cout.rdbuf(&buffer_)) {}
  ~Captured() { std::cout.rdbuf(saved_); }
  std::string text() const { return buffer_.str(); }

 private:
  // buffer_ is declared before saved_, so it is constructed before the initializer of saved_ takes
  // its address.
  std::stringbuf buffer_;
  std::streambuf* saved_;
};

// Builds a Processor with the given echo and prompt flags and feeds it the script as bytes through
// utInputStream. It returns everything written to cout.
template <class Processor = SampleTest>
std::string RunScript(const std::string& script, bool echo = false, bool prompt = false) {
  // Declared before the processor, so it is destroyed after it. Output written while the processor
  // is torn down is still captured.
  Captured out;
  Processor processor(echo, prompt);
  std::stringbuf source(script);
  utInputStream in(&source);
  processor.Execute(in);
  return out.text();
}

// The frame the processor puts around help and argument errors: separator, blank line, the inner
// text, line feed, separator, blank line.
std::string Framed(const std::string& inner) {
  return kSeparator + "\n\n" + inner + "\n" + kSeparator + "\n\n";
}

// Three spaces, then type and name right-aligned in 30 columns, then " - " and the description.
// For example, "int a" is preceded by 25 pad spaces.
std::string ArgumentLine(const std::string& typeAndName, const std::string& description) {
  std::ostringstream line;
  line << "   " << std::setw(30) << typeAndName << " - " << description << "\n";
  return line.str();
}

// An argument error is the framed error header followed by the command's usage block, all inside
// one frame.
std::string ArgumentError(const std::string& name, const std::string& usage) {
  return Framed("Error parsing command argument \"" + name + "\" !\n\n" + usage);
}

const std::string kNotFoundTail = " not found: type ? to see a list of commands";

// ------------------------------------------------------------ scripts

TEST(CommandProcessor, SampleScriptUsesEveryCommand) {
  // The script runs from its own folder: relative names inside it, such as the checked "test -f
  // sample.uts" and the Source line, only resolve there. The saved folder is restored after the
  // run.
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  ASSERT_EQ(0, chdir(QRN_CMDPROC_FIXTURES));
  std::string output;
  {
    Captured out;
    SampleTest test;
    std::filebuf file;
    // Opened in binary mode so the processor sees the script's bytes unchanged.
    ASSERT_NE(nullptr, file.open("sample.uts", std::ios::in | std::ios::binary));
    utInputStream in(&file);
    test.Execute(in);
    output = out.text();
  }
  ASSERT_EQ(0, chdir(saved));

  // A usage block is four spaces, the name, " : ", the description, a blank line, then one
  // ArgumentLine per argument.
  const std::string addUsage = "    Add : Add two numbers\n\n" +
                               ArgumentLine("int a", "The first number") +
                               ArgumentLine("int b", "The second number");
  std::string listing = kSeparator + "\n\n";
  // The test's own commands and the basic commands come first, in listing order. The built-in
  // commands follow after a blank line.
  const char* own[][2] = {
      {"Add", "Add two numbers"},
      {"Say", "Write a value back in quoted form"},
      {"Execute", "Execute a shell command."},
      {"Source", "Execute commands in an external file."},
      {"Delay", "Sleep for a number of milliseconds"},
      {"SetGenerateVariableData", "Use to enable/disable variable data output."}};
  const char* builtin[][2] = {{"EchoOn", "Turn on command echoing"},
                              {"EchoOff", "Turn off command echoing"},
                              {"?", "Display the list of available commands."},
                              {"help", "Display the arguments for a single command."},
                              {"quit", "quit the unit tester"}};
  // Each listing row has the name right-aligned in 15 columns, two spaces, then the description.
  auto row = [](const char* name, const char* description) {
    std::ostringstream line;
    line << std::setw(15) << name << "  " << description << "\n";
    return line.str();
  };
  for (auto& c : own) listing += row(c[0], c[1]);
  listing += "\n";
  for (auto& c : builtin) listing += row(c[0], c[1]);
  listing += "\n" + kSeparator + "\n\n";

  // Mirrors sample.uts line by line. 768 is the raw wait status for exit code 3, which is 3
  // shifted left by 8 bits, reported unconverted. Echoed lines lose their spaces, so "Add 1 1"
  // shows as "Add11".
  const std::string expected =
      listing + "\n" +
      Framed("    Delay : Sleep for a number of milliseconds\n\n" +
             ArgumentLine("int milliseconds", "The number of milliseconds to sleep")) +
      "\n" + Framed(addUsage) + "\n" + "sum 5\n" + ArgumentError("b", addUsage) + "\n" +
      "Setting generate variable data to true.\n\n" +
      "Setting generate variable data to false.\n\n" + "\n" +  // Delay 20
      "\n" +  // Delay -1: no wrap into a long sleep
      "'exit 3' returned 768\n\n" + "'test -f sample.uts' returned 0\n\n" +
      "\"quoted \\\"text\\\" and \\\\ backslash\"\n" + "\n" +  // EchoOn
      "Add11\nsum 2\n" +                                       // echoed without its blanks
      "EchoOff\n\n" +
      // The sourced file is echoed; its quit ends only that file, and the
      // Source line itself reports nothing.
      "#Sourcedbysample.uts:echoed,anditsquitendsonlythisfile.\n" +  // no spaces echoed
      "Add1010\nsum 20\n" + "quit\n\n" + "\n" + "sum 42\n" + "\n";   // quit: Add 99 99 never runs
  EXPECT_EQ(expected, output);
}

// One script run: a label for failure reports, the script's bytes, and the exact standard output
// expected.
struct ScriptCase {
  const char* what;
  std::string script;
  std::string expected;
};

class Scripts : public ::testing::TestWithParam<ScriptCase> {};

// Every case gets a fresh SampleTest with echo and prompt off, so no state such as quit carries
// between cases.
TEST_P(Scripts, Output) {
  const ScriptCase& c = GetParam();
  EXPECT_EQ(c.expected, RunScript(c.script)) << c.what;
}

// Points worth noting: a line of blanks is silent, but a tab-only or CR-only line is read as an
// empty command name. '#' starts a comment only after a blank. A four-byte UTF-8 sequence becomes
// a single '^'. A missing Source file still ends with a blank line.
INSTANTIATE_TEST_SUITE_P(
    Lines, Scripts,
    ::testing::Values(
        ScriptCase{"blanks and a comment after a blank", "  Add \t 2   3  # sum\n", "sum 5\n"},
        ScriptCase{"# inside a word is no comment", "Add 2 3#x\n", "sum 5\n"},
        ScriptCase{"comment and empty lines write nothing", "# only a comment\n\n   \n", ""},
        ScriptCase{"tab-only line", "\t\n", "Command ''" + kNotFoundTail + "\n"},
        ScriptCase{"unknown word", "Nope 1\n", "Command 'Nope'" + kNotFoundTail + "\n"},
        ScriptCase{"last line without a line feed", "Add 1 2", "sum 3\n"},
        ScriptCase{"CR-LF line ends", "Add 1 2\r\nAdd 3 4\r\n", "sum 3\nsum 7\n"},
        ScriptCase{"blank CR-LF line", "Add 1 2\r\n\r\nAdd 3 4\r\n",
                   "sum 3\nCommand ''" + kNotFoundTail + "\nsum 7\n"},
        ScriptCase{"invalid UTF-8 becomes ^", "Nope\xF0\x9F\x98\x80x\n",
                   "Command 'Nope^x'" + kNotFoundTail + "\n"},
        ScriptCase{"UTF-8 command word", "N\xC3\xA9\n",
                   "Command 'N\xC3\xA9'" + kNotFoundTail + "\n"},
        ScriptCase{"escaped quotes run with plain quotes",
                   "Execute \"echo \\\"hi\\\" >/dev/null\"\n",
                   "'echo \"hi\" >/dev/null' returned 0\n\n"},
        ScriptCase{"bad escape gives the argument error", "Execute \"a\\qb\"\n",
                   ArgumentError("command",
                                 "    Execute : Execute a shell command.\n\n" +
                                     ArgumentLine("UT_QuotedString command",
                                                  "The command to execute. ( Can be quoted. )")) +
                       "\n"},
        ScriptCase{"help for a word nobody declares", "help Nope\n",
                   Framed("Command 'Nope'" + kNotFoundTail + "\n") + "\n"},
        ScriptCase{"help without a word", "help\n",
                   ArgumentError("commandName",
                                 "    help : Display the arguments for a single command.\n\n" +
                                     ArgumentLine("utString commandName",
                                                  "the command to check for help")) +
                       "\n"},
        ScriptCase{"bool other than 0 or 1", "SetGenerateVariableData 2\n",
                   ArgumentError("bEnable",
                                 "    SetGenerateVariableData : Use to enable/disable variable "
                                 "data output.\n\n" +
                                     ArgumentLine("bool bEnable", "1 -> enable, 0 -> disable")) +
                       "\n"},
        ScriptCase{"source of a missing file writes nothing", "Source /nonexistent/x.uts\n", "\n"},
        ScriptCase{"quit ends the script", "quit\nAdd 1 1\n", "\n"}));

// ">" is written before each line read and once more when the read finds the end of input. "Add 1
// 1" therefore gives ">sum 2\n>".
TEST(CommandProcessor, PromptBeforeEveryLine) {
  EXPECT_EQ(">sum 2\n>", RunScript("Add 1 1\n", false, true));
}

// Echo copies every character read except spaces, tabs and the comment included, then a line feed,
// before the command's own output.
TEST(CommandProcessor, EchoShowsCharactersExceptSpaces) {
  EXPECT_EQ("Add\t11#c\nsum 2\n", RunScript("Add\t1 1 #c\n", true));
}

// The digits before "#x" are still read as 100, and the call sleeps for at least that long.
TEST(CommandProcessor, DelaySleeps) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("\n", RunScript("Delay 100#x\n"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(CommandProcessor, DerivedHelpHidesBuiltInAndListingShowsBoth) {
  EXPECT_EQ("own help ran\n", RunScript<HelpHider>("help Delay\n"));
  std::string listing = RunScript<HelpHider>("?\n");
  // "help" right-aligned in 15 columns has 11 pad spaces. Both rows must appear: the test's own
  // and the built-in one.
  EXPECT_NE(std::string::npos, listing.find("           help  own help\n"));
  EXPECT_NE(std::string::npos,
            listing.find("           help  Display the arguments for a single command.\n"));
}

// After quit, the same processor stays stopped. The second Execute on a new stream runs nothing,
// and the only output is quit's line feed.
TEST(CommandProcessor, QuitStaysSetForLaterScripts) {
  Captured out;
  SampleTest test;
  std::stringbuf first("quit\n");
  utInputStream in1(&first);
  test.Execute(in1);
  std::stringbuf second("Add 1 1\n");
  utInputStream in2(&second);
  test.Execute(in2);
  EXPECT_EQ("\n", out.text());
}

// ------------------------------------------------------------ streams

TEST(CommandStreams, DecodesUtf8AsTheScriptReaderDoes) {
  // Multi-byte sequences decode to their code point. A lone 0x85 byte passes through as 0x85. A
  // truncated sequence and a four-byte sequence each give '^'.
  struct Case {
    std::string bytes;
    std::vector<wchar_t> expected;
  };
  const std::vector<Case> cases = {
      {"A", {L'A'}},
      {"\xC3\xA9", {0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80Z", {L'^', L'Z'}},
      {"\x85", {0x85}},
      {"\xC3", {L'^'}},
      {"\xE2\x82", {L'^'}},
  };
  for (const Case& c : cases) {
    std::stringbuf buffer(c.bytes);
    utInputStream in(&buffer);
    std::vector<wchar_t> got;
    for (;;) {
      wchar_t ch;
      in >> ch;
      // A failed read still leaves a character in ch. A '^' is kept only when it is the last one
      // expected. For "\xC3": the first read fails with '^', got is empty and expected has size 1,
      // so it is kept. For "A": the second read's '^' is dropped.
      if (in.fail()) {
        if (ch != L'^' || got.size() + 1 == c.expected.size()) got.push_back(ch);
        break;
      }
      got.push_back(ch);
    }
    // A read that hits the end gives "^" once; only count it when the
    // sequence was cut short.
    if (!got.empty() && got.size() == c.expected.size() + 1) got.pop_back();
    EXPECT_EQ(c.expected, got) << c.bytes;
  }
}

// A full mark is consumed and reported. Two of its three bytes return false and leave the stream
// where it was, so the following read still sees "\xEF\xBB" followed by 'A'.
TEST(CommandStreams, ByteOrderMark) {
  SampleTest test;
  std::stringbuf withMark(
      "\xEF\xBB\xBF"
      "A");
  utInputStream in1(&withMark);
  EXPECT_TRUE(test.CheckUTF8Marker(in1));
  EXPECT_EQ('A', in1.get());

  std::stringbuf partial(
      "\xEF\xBB"
      "AB");
  utInputStream in2(&partial);
  EXPECT_FALSE(test.CheckUTF8Marker(in2));
  char three[3] = {};
  in2.read(three, 3);
  EXPECT_EQ(std::string("\xEF\xBB"
                        "A"),
            std::string(three, 3));
}

TEST(CommandStreams, QuotedExtraction) {
  struct Case {
    std::wstring input;
    bool ok;
    std::wstring value;
    std::wstring rest;
  };
  const std::vector<Case> cases = {
      {L"plain rest", true, L"plain", L"rest"},
      {L"   lead", true, L"lead", L""},
      {L"ab\"x y\"z tail", true, L"abx yz", L"tail"},
      {L"\"\" next", true, L"", L"next"},
      {L"a\tb c", true, L"a\tb", L"c"},
      {L"\"say \\\"hi\\\" \\\\\"", true, L"say \"hi\" \\", L""},
      {L"\"open", false, L"open", L""},
      {L"\"a\\qb\"", false, L"a", L""},
      {L"", false, L"", L""},
  };
  for (const Case& c : cases) {
    std::wistringstream in(c.input);
    UT_QuotedString value;
    in >> value;
    EXPECT_EQ(c.ok, !in.fail()) << std::string(c.input.begin(), c.input.end());
    EXPECT_EQ(c.value, std::wstring(value));
    if (c.ok) {
      std::wstring rest;
      // Extraction that reaches the end sets eof, as with "   lead". Clearing first lets getline
      // read the rest, which may be empty.
      in.clear();
      std::getline(in, rest);
      EXPECT_EQ(c.rest, rest);
    }
  }
  // From a script stream: bytes, one character each.
  std::stringbuf bytes("\"\xC3\xA9 x\" y");
  utInputStream script(&bytes);
  UT_QuotedString fromScript;
  script >> fromScript;
  EXPECT_FALSE(script.fail());
  EXPECT_EQ(std::wstring(L"\u00c3\u00a9 x"), std::wstring(fromScript));
}

TEST(CommandStreams, QuotedOutputReadsBack) {
  const UT_QuotedString value(L"a \"b\" \\c \u00e9");
  std::string written;
  {
    Captured out;
    // Writes to cout in UTF-8, so é comes out as C3 A9. flush must run before the captured text is
    // read.
    utOutputStream stream;
    stream << value;
    stream.flush();
    written = out.text();
  }
  EXPECT_EQ("\"a \\\"b\\\" \\\\c \xC3\xA9\"", written);
  std::wstring wide;
  // A two-byte-only UTF-8 decode, enough for this text. It turns the output back into wide
  // characters so the value can be read again through a wide stream.
  for (std::size_t i = 0; i < written.size();) {
    unsigned char b = static_cast<unsigned char>(written[i]);
    if (b < 0x80) {
      wide.push_back(b);
      ++i;
    } else {
      wide.push_back(static_cast<wchar_t>(((b & 0x1F) << 6) | (written[i + 1] & 0x3F)));
      i += 2;
    }
  }
  std::wistringstream in(wide);
  UT_QuotedString back;
  in >> back;
  EXPECT_EQ(std::wstring(value), std::wstring(back));
}

}  // namespace
