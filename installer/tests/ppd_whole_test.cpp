// The structure check of a PPD's text: what a cut leaves open, and what only looks so.
#include <gtest/gtest.h>

#include <string>

#include "ppd_whole.h"

namespace tavro::installer {
namespace {

// One row: the text checked and the message UnfinishedPpdPart must give for it.
struct StructureCase {
  const char* name;
  std::string text;
  const char* open;  // what is left open; empty: whole
};
class PpdStructureTable : public ::testing::TestWithParam<StructureCase> {};

TEST_P(PpdStructureTable, TellsWhatIsLeftOpen) {
  EXPECT_EQ(UnfinishedPpdPart(GetParam().text), GetParam().open);
}

// The PPD header line, ending in a carriage return as every line in these texts does.
const std::string kHead = "*PPD-Adobe: \"4.3\"\r";

// A quoted value may span lines, and an opening inside one, or in a *% comment, opens nothing;
// quotes after a word in a plain value start no quoted value; a cut is reported by its main
// keyword only (*Foo Bar/Baz gives *Foo); everything closed but the last line end missing, a cut
// inside an unquoted line, and the empty text all count as whole.
INSTANTIATE_TEST_SUITE_P(
    Texts, PpdStructureTable,
    ::testing::Values(
        StructureCase{"Closed",
                      kHead + "*OpenGroup: G/Gee\r*OpenUI *X/Ex: PickOne\r"
                              "*DefaultX: A\r*CloseUI: *X\r*CloseGroup: G\r",
                      ""},
        StructureCase{"OptionOpen", kHead + "*OpenUI *X/Ex: PickOne\r*DefaultX: A\r",
                      "the option *X is left open (no *CloseUI)"},
        StructureCase{"JclOptionOpen", kHead + "*JCLOpenUI *JCLX: PickOne\r",
                      "the option *JCLX is left open (no *CloseUI)"},
        StructureCase{"GroupOpen", kHead + "*OpenGroup: G/Gee\r",
                      "the group G is left open (no *CloseGroup)"},
        StructureCase{"SubGroupOpen", kHead + "*OpenGroup: G\r*OpenSubGroup: S\r",
                      "the subgroup S is left open (no *CloseSubGroup)"},
        StructureCase{"QuotedValueOverLines", kHead + "*Foo: \"a\r b\n\"\r*End\r", ""},
        StructureCase{"QuotedValueCut", kHead + "*Foo: \"a\r b", "a quoted value is cut (*Foo)"},
        StructureCase{"QuotedValueCutAtItsLineEnd", kHead + "*Foo Bar/Baz: \"a\r",
                      "a quoted value is cut (*Foo)"},
        StructureCase{"OpeningInsideAQuotedValue", kHead + "*Foo: \"\r*OpenUI *Y: PickOne\r\"\r",
                      ""},
        StructureCase{"OpeningInAComment", kHead + "*% *OpenUI *Z: PickOne\r", ""},
        StructureCase{"QuotesInsideAPlainValue",
                      kHead + "*Font Courier: Standard \"(002.004S)\" Standard ROM\r", ""},
        StructureCase{"NoFinalLineEnd", kHead + "*OpenUI *X: PickOne\r*CloseUI: *X", ""},
        StructureCase{"CutInsideAPlainLine", kHead + "*DefaultColorSpace: CM", ""},
        StructureCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<StructureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::installer
