/*
 * Table-driven tests of the filter's line parsing. ParseQueryLine splits an id, an address and a
 * PPD path joined by "::DELIMIT::", plus ":DK:" keys or a trailing update word. ParseUpdateLine
 * finds a "::Command::" marker and cuts out the command. KeyList builds the module's key list, and
 * isValidIpAddress decides when a name goes to the resolver. The name lambda after each table
 * turns every case's name into the test's label.
 */
#include <gtest/gtest.h>

#include "query_line.h"

using namespace tavro::cffilter;

namespace {

// In every case with valid false, all the other fields are expected empty, so a refused line
// leaves no partly parsed fields behind.
struct QueryCase {
  const char* name;
  std::string line;
  bool valid;
  std::string id, address, ppdPath;
  std::vector<std::string> keys;
  std::string updateWord;
};

class QueryLineTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryLineTest, SplitsFields) {
  const QueryCase& c = GetParam();
  // The first three cases show that keys take precedence: with ":DK:" present, the update word
  // stays empty, while text glued right after ".ppd" becomes the update word. With several words,
  // FirstWordInListOrderWins expects UpdateKPMasters even though UpdateTonerInfo comes first in
  // the line.
  QueryLine q = ParseQueryLine(c.line);
  EXPECT_EQ(q.valid, c.valid);
  EXPECT_EQ(q.id, c.id);
  EXPECT_EQ(q.address, c.address);
  EXPECT_EQ(q.ppdPath, c.ppdPath);
  EXPECT_EQ(q.keys, c.keys);
  EXPECT_EQ(q.updateWord, c.updateWord);
}

const std::string kSep = "::DELIMIT::";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Lines, QueryLineTest,
    ::testing::Values(
        QueryCase{"Plain", "7" + kSep + "10.1.2.3" + kSep + "/tmp/q.ppd", true, "7", "10.1.2.3",
                  "/tmp/q.ppd", {}, ""},
        QueryCase{"Keys", "7" + kSep + "10.1.2.3" + kSep + "/tmp/q.ppd:DK:PageSize:DK:Duplex",
                  true, "7", "10.1.2.3", "/tmp/q.ppd", {"PageSize", "Duplex"}, ""},
        QueryCase{"KeysHideUpdateWord",
                  "7" + kSep + "h" + kSep + "/q.ppd:DK:UpdateTrayInfo", true, "7", "h", "/q.ppd",
                  {"UpdateTrayInfo"}, ""},
        QueryCase{"TrailingTextAfterPpd",
                  "7" + kSep + "10.1.2.3" + kSep + "/tmp/q.ppdUpdateTrayInfo", true, "7",
                  "10.1.2.3", "/tmp/q.ppd", {}, "UpdateTrayInfo"},
        QueryCase{"FirstWordInListOrderWins",
                  "7" + kSep + "a" + kSep + "/q.ppd UpdateTonerInfo UpdateKPMasters", true, "7",
                  "a", "/q.ppd", {}, "UpdateKPMasters"},
        QueryCase{"PathCutAtFirstPpd", "1" + kSep + "a" + kSep + "/x.ppd/y.ppd", true, "1", "a",
                  "/x.ppd", {}, ""},
        QueryCase{"EmptyAddress", "7" + kSep + kSep + "/q.ppd", true, "7", "", "/q.ppd", {}, ""},
        QueryCase{"OneSeparator", "7" + kSep + "10.1.2.3/q.ppd", false, "", "", "", {}, ""},
        QueryCase{"NoPpd", "7" + kSep + "10.1.2.3" + kSep + "/tmp/q", false, "", "", "", {}, ""},
        QueryCase{"AddressTooLong", "7" + kSep + std::string(32, 'a') + kSep + "/q.ppd", false,
                  "", "", "", {}, ""},
        QueryCase{"IdTooLong", std::string(64, '1') + kSep + "a" + kSep + "/q.ppd", false, "",
                  "", "", {}, ""},
        QueryCase{"KeyTooLong", "7" + kSep + "a" + kSep + "/q.ppd:DK:" + std::string(32, 'k'),
                  false, "", "", "", {}, ""}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST(QueryLine, AcceptsSixtyFourKeysAndRefusesMore) {
  // Exactly 64 keys pass and a 65th makes the whole line invalid.
  std::string line = "7" + kSep + "a" + kSep + "/q.ppd";
  for (int i = 0; i < 64; ++i) line += ":DK:K" + std::to_string(i);
  EXPECT_TRUE(ParseQueryLine(line).valid);
  EXPECT_FALSE(ParseQueryLine(line + ":DK:one-more").valid);
}

TEST(QueryLine, KeyListEndsWithUseMixedMedia) {
  // KeyList appends USEMIXEDMEDIA after the given keys, so two keys give a count of 3, and every
  // value starts as an empty string.
  KeyList keys({"PageSize", "Duplex"});
  SDMKeyValueList* list = keys.get();
  ASSERT_EQ(list->count, 3u);
  EXPECT_STREQ(list->pairs[0].key, L"PageSize");
  EXPECT_STREQ(list->pairs[1].key, L"Duplex");
  EXPECT_STREQ(list->pairs[2].key, L"USEMIXEDMEDIA");
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(list->pairs[i].value, L"");
}

// hasMarker and fieldsValid are separate: MarkerWithoutSeparators has a known marker but no id and
// address fields, so only the marker is reported.
struct UpdateCase {
  const char* name;
  std::string line;
  bool hasMarker;
  bool fieldsValid;
  std::string ppdPath;
  std::string command;
};

class UpdateLineTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateLineTest, FindsMarkerAndCommand) {
  const UpdateCase& c = GetParam();
  // CommandCutTo63 expects 63 characters: the 23-character "::UpdateColorProfiles::" plus 40 of
  // the 100 z's. With two markers, PreviewBeforeDictInTestOrder expects UpdatePreviewCount to be
  // found and everything before it kept in ppdPath.
  UpdateLine u = ParseUpdateLine(c.line);
  EXPECT_EQ(u.hasMarker, c.hasMarker);
  EXPECT_EQ(u.fieldsValid, c.fieldsValid);
  EXPECT_EQ(u.ppdPath, c.ppdPath);
  EXPECT_EQ(u.command, c.command);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Lines, UpdateLineTest,
    ::testing::Values(
        UpdateCase{"PreviewCount", "7" + kSep + "a" + kSep + "/q.ppd::UpdatePreviewCount::p=1",
                   true, true, "/q.ppd", "::UpdatePreviewCount::p=1"},
        UpdateCase{"VeltraneDropsArgument",
                   "7" + kSep + "a" + kSep + "/q.ppd::UpdateVeltraneOptions::junk", true, true,
                   "/q.ppd", "::UpdateVeltraneOptions::"},
        UpdateCase{"ColorProfiles", "7" + kSep + "a" + kSep + "/q.ppd::UpdateColorProfiles::x",
                   true, true, "/q.ppd", "::UpdateColorProfiles::x"},
        UpdateCase{"NonTavroCalibration",
                   "7" + kSep + "a" + kSep + "/q.ppd::GetNonTavroCalibration::", true, true,
                   "/q.ppd", "::GetNonTavroCalibration::"},
        UpdateCase{"DictKey", "7" + kSep + "a" + kSep + "/q.ppd::ServerValueFromDict::KEY", true,
                   true, "/q.ppd", "::ServerValueFromDict::KEY"},
        UpdateCase{"PreviewBeforeDictInTestOrder",
                   "7" + kSep + "a" + kSep + "/q.ppd::ServerValueFromDict::K::UpdatePreviewCount::3",
                   true, true, "/q.ppd::ServerValueFromDict::K", "::UpdatePreviewCount::3"},
        UpdateCase{"CommandCutTo63",
                   "7" + kSep + "a" + kSep + "/q.ppd::UpdateColorProfiles::" + std::string(100, 'z'),
                   true, true, "/q.ppd",
                   "::UpdateColorProfiles::" + std::string(63 - 23, 'z')},
        UpdateCase{"NoMarker", "7" + kSep + "a" + kSep + "/q.ppd::Unknown::", false, false, "", ""},
        UpdateCase{"MarkerWithoutSeparators", "/q.ppd::UpdatePreviewCount::1", true, false, "",
                   ""}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST(IsValidIpAddress, DottedAddressesPassAndNamesGoToTheResolver) {
  // The resolver records each name it is asked about. The expected list holds only the two names,
  // so a dotted address, an empty string and null never reach it.
  std::vector<std::string> asked;
  HostResolver resolve = [&](const std::string& host) {
    asked.push_back(host);
    return host == "printserver.example";
  };
  EXPECT_TRUE(isValidIpAddress("10.1.2.3", resolve));
  EXPECT_TRUE(isValidIpAddress("printserver.example", resolve));
  EXPECT_FALSE(isValidIpAddress("no-such-server", resolve));
  EXPECT_FALSE(isValidIpAddress("", resolve));
  EXPECT_FALSE(isValidIpAddress(nullptr, resolve));
  EXPECT_EQ(asked, (std::vector<std::string>{"printserver.example", "no-such-server"}));
}

// Uses the real system resolver, unlike the fixture's resolver, which accepts only
// printserver.example.
TEST(IsValidIpAddress, LocalhostResolvesThroughTheSystem) {
  // /etc/hosts answers; no name server is asked.
  EXPECT_TRUE(ResolveHostNameWithSystem("localhost"));
}

}  // namespace
