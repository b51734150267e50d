/*
 * Tests tavro::plist: parsing XML property lists into Value trees, rejecting broken input with a
 * reason, writing a tree atomically and reading it back, and refusing to read anything but a plain
 * file. A Value is tagged by its Type. Integers are held in `integer`, strings and data both in
 * `bytes`, arrays in `array`, and dictionaries as ordered key-value pairs in `dict` that Find
 * looks up. kHeader supplies the XML declaration, DOCTYPE and opening plist tag that each
 * hand-written document starts with.
 */
#include "platform/plist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

using tavro::plist::Type;
using tavro::plist::Value;

const char* kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

// The array mixes kinds: a negative integer; 4294967296, one past the 32-bit range, so integers
// must be 64-bit; a base64 data element, decoded into bytes; a string with "%%" and non-ASCII
// UTF-8 bytes, kept as they are; and an empty data element, which gives empty bytes.
TEST(Plist, ParsesAlternatingCodeAndDataArray) {
  std::string xml = std::string(kHeader) +
                    "<array><integer>-9</integer><data>KkR1cGxleA==</data>"
                    "<integer>100</integer><string>%%Caf\xc3\xa9</string>"
                    "<integer>4294967296</integer><data></data></array></plist>";
  Value v;
  ASSERT_TRUE(tavro::plist::Parse(xml, v));
  ASSERT_EQ(v.type, Type::Array);
  ASSERT_EQ(v.array.size(), 6u);
  struct Expect {
    Type type;
    int64_t integer;
    const char* bytes;
  };
  const Expect want[] = {{Type::Integer, -9, ""},           {Type::Data, 0, "*Duplex"},
                         {Type::Integer, 100, ""},          {Type::String, 0, "%%Caf\xc3\xa9"},
                         {Type::Integer, 4294967296LL, ""}, {Type::Data, 0, ""}};
  // Only `integer` is compared for Integer entries and only `bytes` for the rest, since each kind
  // fills just one field.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(v.array[i].type, want[i].type) << i;
    if (want[i].type == Type::Integer)
      EXPECT_EQ(v.array[i].integer, want[i].integer) << i;
    else
      EXPECT_EQ(v.array[i].bytes, want[i].bytes) << i;
  }
}

TEST(Plist, RejectsBrokenInput) {
  // The cases are empty input, text that is not XML, and a valid start missing its closing tags.
  // Each must fail and fill `err`.
  const std::string cases[] = {"", "garbage that is not a plist at all",
                               std::string(kHeader) + "<array><integer>1</integer>"};
  for (const auto& c : cases) {
    Value v;
    std::string err;
    EXPECT_FALSE(tavro::plist::Parse(c, v, &err)) << c;
    EXPECT_FALSE(err.empty());
  }
}

// The tree holds a string, a negative integer and data with an embedded NUL. All of it must come
// back unchanged, and Find must give nullptr for an absent key.
TEST(Plist, AtomicWriteRoundTripsAndLeavesNoTemporaryFile) {
  tavro::testing::TempDir dir;
  const std::string path = dir.file("out.plist");
  Value root = Value::MakeDict();
  root.dict.emplace_back("ProductVersion", Value::MakeString("10.15.7"));
  Value arr = Value::MakeArray();
  arr.array.push_back(Value::MakeInteger(-9));
  arr.array.push_back(Value::MakeData(std::string("a\0b", 3)));
  root.dict.emplace_back("items", arr);
  ASSERT_TRUE(tavro::plist::WriteFileAtomic(path, root));

  Value back;
  ASSERT_TRUE(tavro::plist::ReadFile(path, back));
  ASSERT_NE(back.Find("ProductVersion"), nullptr);
  EXPECT_EQ(back.Find("ProductVersion")->bytes, "10.15.7");
  const Value* items = back.Find("items");
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->array.size(), 2u);
  EXPECT_EQ(items->array[0].integer, -9);
  EXPECT_EQ(items->array[1].bytes, std::string("a\0b", 3));
  EXPECT_EQ(back.Find("missing"), nullptr);

  // Exactly one entry in the folder means the atomic write left no temporary file behind.
  const std::filesystem::directory_iterator entries(dir.path());
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 1) << "only the plist itself";
}

// A property list is read only as a plain file: a link planted at its name is not followed
// and a FIFO there is not waited on; both read as unreadable, with a reason.
TEST(Plist, ReadFileTakesOnlyAPlainFile) {
  tavro::testing::TempDir dir;
  const std::string planted = dir.file("planted.plist");
  Value root = Value::MakeDict();
  root.dict.emplace_back("ProductVersion", Value::MakeString("99.0"));
  ASSERT_TRUE(tavro::plist::WriteFileAtomic(planted, root));
  Value back;
  // Reading the real file first shows that the later failures come from the kind of path, not from
  // its content.
  ASSERT_TRUE(tavro::plist::ReadFile(planted, back));

  const std::string link = dir.file("link.plist");
  ASSERT_EQ(::symlink(planted.c_str(), link.c_str()), 0);
  std::string error;
  // The link points at a file that reads fine, yet reading through it must fail with a reason.
  EXPECT_FALSE(tavro::plist::ReadFile(link, back, &error));
  EXPECT_FALSE(error.empty());

  const std::string fifo = dir.file("fifo.plist");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // `read` starts as true, so the later check can only pass if ReadFile itself answered false.
  bool read = true;
  EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
      fifo, [&] { read = tavro::plist::ReadFile(fifo, back); }));
  EXPECT_FALSE(read);
}

}  // namespace
