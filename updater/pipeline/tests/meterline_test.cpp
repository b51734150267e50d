// curl's progress meter lines: columns, units, the stall count, and the cutting of
// curl's output into lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/meterline.h"

namespace {

using tavro::pipeline::FormatMeterLine;
using tavro::pipeline::MeterLineSplitter;
using tavro::pipeline::MeterSpeedWatch;

// The progress text with its no-break spaces shown as blanks, as a reader sees it.
std::string Seen(const wxString& text) {
  // Copies the text so the caller's string is left alone, swaps each U+00A0 for an ordinary blank,
  // and returns UTF-8 so it compares directly with plain literals.
  wxString seen = text;
  seen.Replace(wxString(wxUniChar(0x00A0)), wxS(" "));
  return seen.utf8_string();
}

// A meter line as curl 7.88 writes it: percent, total, percent, received, percent,
// uploaded, average down, average up, total time, spent, left, current speed.
std::string Line(const std::string& total, const std::string& received, const std::string& speed,
                 const std::string& left = "0:00:19") {
  // Only the total, received, left-time and speed columns vary. Both percent columns stay at 10,
  // so cases expecting 5 or 50 show the percent is worked out from the sizes: 512k of 10240k gives
  // 5.
  return " 10 " + total + "   10 " + received + "    0     0   512k      0  0:00:20  0:00:01  " +
         left + "  " + speed;
}

// Each case feeds one line to FormatMeterLine with a fresh watch and compares the percent and the
// readable text. An empty text with percent 0 marks a line that yields no progress, such as
// headers, error text, junk or a finished transfer.
TEST(MeterLine, ColumnsAndUnits) {
  struct Case {
    const char* name;
    std::string line;
    int packageMB;
    long percent;
    std::string text;
  };
  // In the larger-package case the package is 20 MB and curl reports 5.0M of a 10.0M total, so the
  // 10 MB before curl's total are added: 15.0 MB of 20 MB, 75 percent. A package size of -1 or 0
  // gives no text at all.
  const Case cases[] = {
      {"header",
       "  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current\n"
       "                                 Dload  Upload   Total   Spent    Left  Speed\n",
       10, 0, ""},
      {"total not known yet",
       "  0     0    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0", 10, 0, ""},
      {"k units", Line("10240k", "512k", "512k"), 10, 5,
       "0.5 MB of 10 MB, approximately 0:00:19 left at 512.0 kB/s"},
      {"M units and a k speed above 1024", Line("10.0M", "5.0M", "1536k", "0:00:03"), 10, 50,
       "5.0 MB of 10 MB, approximately 0:00:03 left at 1.5 MB/s"},
      {"no unit is bytes, blank speed unit", Line("10.0M", "1000", "831"), 10, 0,
       "0.0 MB of 10 MB, approximately 0:00:19 left at 831.0  B/s"},
      {"bytes above 1024 per second", Line("10.0M", "99999", "2048"), 10, 0,
       "0.1 MB of 10 MB, approximately 0:00:19 left at 2.0 kB/s"},
      {"a unit-less column never borrows a neighbour's letter", Line("10240k", "524288", "512k"),
       10, 5, "0.5 MB of 10 MB, approximately 0:00:19 left at 512.0 kB/s"},
      {"G units", Line("20.0G", "1.5G", "1.2G"), 20480, 7,
       "1536.0 MB of 20480 MB, approximately 0:00:19 left at 1.2 GB/s"},
      {"M speed above 1024", Line("10.0M", "2.0M", "2048M"), 10, 20,
       "2.0 MB of 10 MB, approximately 0:00:19 left at 2.0 GB/s"},
      {"rest of a larger package: offset from the total", Line("10.0M", "5.0M", "1024k"), 20, 75,
       "15.0 MB of 20 MB, approximately 0:00:19 left at 1024.0 kB/s"},
      {"transfer complete", Line("10.0M", "10.0M", "1024k"), 10, 0, ""},
      {"size text not a number", Line("10.0M", "5.0M", "1024k"), -1, 0, ""},
      {"package under 1 MB", Line("512k", "100k", "100k"), 0, 0, ""},
      {"curl error text", "curl: (22) The requested URL returned error: 404\n", 10, 0, ""},
      {"percent column with junk", "5x 10.0M 5 1.0M 0 0 1k 0 a b c 1k", 10, 0, ""},
      {"empty line", "", 10, 0, ""},
      {"blanks only", "   \t \n", 10, 0, ""},
      {"last line ends in a line feed", Line("10.0M", "5.0M", "1024k\n"), 10, 50,
       "5.0 MB of 10 MB, approximately 0:00:19 left at 1024.0 kB/s"},
      {"missing columns read as zero speed", " 10 10.0M 10 1.0M", 10, 10,
       "1.0 MB of 10 MB, approximately  left at 0.0  B/s"},
      {"over-long time column is cut to 31 characters",
       Line("10.0M", "1.0M", "1k", std::string(40, '9')), 10, 10,
       "1.0 MB of 10 MB, approximately " + std::string(31, '9') + " left at 1.0 kB/s"},
      {"a second point ends the number", Line("10.0M", "1.5.5M", "1k"), 10, 15,
       "1.5 MB of 10 MB, approximately 0:00:19 left at 1.0 kB/s"},
      {"percent signs in a column are not formats", Line("10.0M", "1.0M", "1k", "%s%n%d"), 10, 10,
       "1.0 MB of 10 MB, approximately %s%n%d left at 1.0 kB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeterSpeedWatch watch;
    // Starts at -99 so that every expected value, zero included, proves the call wrote the
    // percent.
    long percent = -99;
    const wxString text = FormatMeterLine(c.line, c.packageMB, watch, &percent);
    EXPECT_EQ(percent, c.percent);
    EXPECT_EQ(Seen(text), c.text);
  }
}

// The speed's unit reads the same whichever way curl wrote it or it was scaled, and only
// no-break spaces stand between the figure and its unit: a row that wraps the text at
// blanks never puts the unit on a line of its own.
TEST(MeterLine, SpeedUnitIsSpelledOnceAndJoinedToItsFigure) {
  // The UTF-8 bytes of the no-break space U+00A0.
  const std::string glue = "\xC2\xA0";
  struct Case {
    const char* speed;
    std::string ends;  // how the text ends
  };
  // Upper and lower case unit letters read alike, and 2048 of one unit scales to 2.0 of the next.
  // A bare byte speed gets two no-break spaces before "B/s", where the other units get one space
  // and a letter.
  const Case cases[] = {
      {"2048", "2.0" + glue + "kB/s"},        {"2k", "2.0" + glue + "kB/s"},
      {"2K", "2.0" + glue + "kB/s"},          {"2m", "2.0" + glue + "MB/s"},
      {"2M", "2.0" + glue + "MB/s"},          {"2048k", "2.0" + glue + "MB/s"},
      {"831", "831.0" + glue + glue + "B/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    MeterSpeedWatch watch;
    long percent = 0;
    const std::string text =
        FormatMeterLine(Line("10.0M", "1.0M", c.speed), 10, watch, &percent).utf8_string();
    // Guards the substr below against a text shorter than the expected ending.
    ASSERT_GE(text.size(), c.ends.size());
    EXPECT_EQ(text.substr(text.size() - c.ends.size()), c.ends) << text;
    // "left at " is eight bytes, so its first match must sit directly before the expected ending,
    // with no ordinary blank or other text between the phrase and the figure.
    EXPECT_EQ(text.find("left at "), text.size() - c.ends.size() - 8) << text;
  }
}

// Each step is a line and the count of zero readings expected after it.
TEST(MeterLine, ZeroSpeedCount) {
  // "0" is a zero reading, "0.4" is a speed under one, and "12k" is a moving transfer.
  const std::string zero = Line("10.0M", "1.0M", "0");
  const std::string slow = Line("10.0M", "1.0M", "0.4");
  const std::string moving = Line("10.0M", "1.0M", "12k");
  const std::string header = "  % Total    % Received % Xferd  Average Speed";
  const std::string unknown = "  0     0    0     0    0     0      0      0 --:--:--     0";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int count;
    bool stalled;
  };
  auto repeat = [](const std::string& line, int n) { return std::vector<std::string>(n, line); };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // By these cases a zero counts only after another zero or at the start, so ten zeros after a
  // moving line count nine. Stalled() is false at nine and true at ten. A speed under one resets
  // the count but leaves the previous speed at zero, so all ten following zeros count.
  const Case cases[] = {
      {"ten zeros from the start", repeat(zero, 10), 10, true},
      {"nine zeros from the start", repeat(zero, 9), 9, false},
      {"ten zeros after a non-zero reading", join({moving}, repeat(zero, 10)), 9, false},
      {"eleven zeros after a non-zero reading", join({moving}, repeat(zero, 11)), 10, true},
      {"a reading between resets the count", join(join(repeat(zero, 9), {moving}), repeat(zero, 9)),
       8, false},
      {"a speed under one resets but leaves the previous speed zero",
       join(join(repeat(zero, 9), {slow}), repeat(zero, 10)), 10, true},
      {"headers and unknown totals never count",
       join(repeat(header, 5), join(repeat(unknown, 20), repeat(zero, 3))), 3, false},
      {"headers between zeros neither count nor reset",
       join(join(repeat(zero, 5), {header, unknown}), repeat(zero, 5)), 10, true},
      {"a complete transfer line does not count",
       join(repeat(zero, 9), {Line("10.0M", "10.0M", "0")}), 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeterSpeedWatch watch;
    long percent = 0;
    // One watch runs through the whole sequence, so the count carries from line to line as it
    // would across a download.
    for (const auto& line : c.lines) FormatMeterLine(line, 10, watch, &percent);
    EXPECT_EQ(watch.zeroSpeedCount, c.count);
    EXPECT_EQ(watch.Stalled(), c.stalled);
  }
}

// Every cut point from 0 to the full length is tried, both ends included so that one feed may be
// empty, and each must give the same pieces.
TEST(MeterLineSplitter, SameLinesWhereverTheOutputIsCut) {
  // Pieces end at a carriage return, which is dropped, while line feeds stay inside the piece. The
  // final text has no carriage return after it, so Next never hands it out and only TakeRest
  // returns it.
  const std::string output =
      "  % Total    % Received\n   Dload\n\r  0     0    0\r 10 10.0M   10 1.0M\r"
      "100 10.0M  100 10.0M\n";
  const std::vector<std::string> whole = {"  % Total    % Received\n   Dload\n", "  0     0    0",
                                          " 10 10.0M   10 1.0M"};
  for (std::size_t cut = 0; cut <= output.size(); ++cut) {
    SCOPED_TRACE(cut);
    MeterLineSplitter splitter;
    std::vector<std::string> lines;
    std::string line;
    splitter.Feed(std::string_view(output).substr(0, cut));
    while (splitter.Next(&line)) lines.push_back(line);
    splitter.Feed(std::string_view(output).substr(cut));
    while (splitter.Next(&line)) lines.push_back(line);
    EXPECT_EQ(lines, whole);
    // TakeRest returns the final text held after the last carriage return.
    EXPECT_EQ(splitter.TakeRest(), "100 10.0M  100 10.0M\n");
    // A second TakeRest finds the buffer already emptied.
    EXPECT_EQ(splitter.TakeRest(), "");
  }
}

TEST(MeterLineSplitter, OutputWithoutCarriageReturnsIsHandedOnInBoundedPieces) {
  MeterLineSplitter splitter;
  const std::size_t max = MeterLineSplitter::kMaxLineBytes;
  // The flood is three bounds plus ten bytes with one carriage return just past the first bound,
  // so pieces must be cut by size both before and after it.
  std::string flood(3 * max + 10, 'x');
  flood[max + 5] = '\r';
  std::size_t total = 0;
  std::string line;
  // Fed a byte at a time, the buffer never holds a piece above the bound.
  for (char c : flood) {
    splitter.Feed(std::string_view(&c, 1));
    while (splitter.Next(&line)) {
      EXPECT_LE(line.size(), max);
      total += line.size();
    }
  }
  // Whatever is still below the bound when the input ends comes out through TakeRest and is
  // counted here.
  total += splitter.TakeRest().size();
  // The sum shows that cutting by size drops and repeats no byte; only the carriage return is
  // consumed.
  EXPECT_EQ(total, flood.size() - 1);  // every byte but the carriage return
}

}  // namespace
