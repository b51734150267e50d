// The installer's "-S" forms of the uninstaller stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "uninstaller/uninstaller.h"

namespace {

using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// Builds a minimal PPD with CR line ends and the product in parentheses. With pde false it has no
// dialog extension line, so it does not count as a driver.
std::string Ppd(const std::string& nick, const std::string& product, const std::string& shortNick,
                bool pde = true) {
  std::string text = "*PPD-Adobe: \"4.3\"\r*Product: \"(" + product + ")\"\r*NickName: \"" + nick +
                     "\"\r*ShortNickName: \"" + shortNick + "\"\r";
  if (pde) text += "*APDialogExtension: \"/Library/Printers/Tavro/PDEs/ZU731406/x.plugin\"\r";
  return text;
}

class DriverForms : public ::testing::Test {
 protected:
  void SetUp() override {
    // There are two language folders because drivers are gathered from every subfolder of the PPD
    // folder.
    for (const char* lang : {"en.lproj", "de.lproj"})
      std::filesystem::create_directories(folder_ + "/" + lang);
    // Both Press 7 files share *Product and *ShortNickName but differ in *NickName.
    // -getInstalledDrivers lists both, -getInstalledPrinters gives them one line, and -d removes
    // them together.
    WriteFile(folder_ + "/en.lproj/Tavro Press 7 PS US",
              Ppd("Tavro Press 7 PS US", "Tavro Press 7", "Tavro Press 7 PS"));
    WriteFile(folder_ + "/en.lproj/Tavro Press 7 PS eu",
              Ppd("Tavro Press 7 PS eu", "Tavro Press 7", "Tavro Press 7 PS"));
    WriteFile(folder_ + "/de.lproj/Tavro Office 2 PS",
              Ppd("Tavro Office 2 PS", "Tavro Office 2", "Tavro Office 2 PS"));
    // Without a dialog extension this file is no driver, so no form reports or removes it.
    WriteFile(folder_ + "/en.lproj/Other", Ppd("Other", "Other", "Other", false));
  }
  int Run(const std::vector<std::string>& args) {
    out_.clear();
    err_.clear();
    return tavro::uninstaller::Run(args, settings_, out_, err_);
  }

  TempDir tmp_;
  ScopedEnv root_{"TAVRO_SYSTEM_ROOT", tmp_.mkdir("root").c_str()};
  ScopedEnv server_{"CUPS_SERVER", "127.0.0.1:1"};  // no scheduler: no queues
  std::string folder_ = tmp_.path() + "/root/Library/Printers/PPDs/Contents/Resources";
  tavro::uninstaller::Settings settings_{"", tmp_.file("calls.log")};
  std::string out_, err_;
};

TEST_F(DriverForms, InstalledDriversAreTheProductPpds) {
  EXPECT_EQ(Run({"-S", "\"$USER\"", "-getInstalledDrivers"}), 0);
  // Lines come sorted by path: de.lproj before en.lproj, and "US" before "eu" because uppercase
  // letters sort first byte by byte.
  EXPECT_EQ(out_, "Tavro Office 2 PS\nTavro Press 7 PS US\nTavro Press 7 PS eu\n");
  // Each argument is logged as a JSON string, so the quotes around $USER come out escaped.
  EXPECT_EQ(ReadFile(tmp_.file("calls.log")),
            "[\"-S\",\"\\\"$USER\\\"\",\"-getInstalledDrivers\"]\n");
}

// No scheduler answers: every driver without queues, and a status and a line that say the
// scheduler's list is missing.
TEST_F(DriverForms, InstalledPrintersPerShortNickName) {
  // The status is 1 because the scheduler's list could not be read, but each short nickname still
  // gets its line.
  EXPECT_EQ(Run({"-S", "alice", "-getInstalledPrinters"}), 1);
  EXPECT_EQ(out_, "Tavro Office 2 PS:\nTavro Press 7 PS:\n");
  EXPECT_NE(err_.find("the scheduler did not list its queues"), std::string::npos) << err_;
}

TEST_F(DriverForms, DeleteRemovesTheProductsPpdsOnly) {
  // The file name selects the product "(Tavro Press 7)", and every PPD of that product is removed,
  // so both Press 7 files go.
  EXPECT_EQ(Run({"-S", "\"$USER\"", "-d", "Tavro Press 7 PS US"}), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/en.lproj/Tavro Press 7 PS US"));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/en.lproj/Tavro Press 7 PS eu"));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/de.lproj/Tavro Office 2 PS"));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/en.lproj/Other"));
  // A name of no installed PPD, with shell text in it, removes nothing.
  EXPECT_EQ(Run({"-S", "\"$USER\"", "-d", "x'y $(touch F) (KP)"}), 0);
  // No file has that name, so no product is collected and the loop removes nothing.
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/de.lproj/Tavro Office 2 PS"));
}

TEST_F(DriverForms, CannedOutputAndRefusals) {
  WriteFile(tmp_.file("canned"), "ABC:Office,Office2\n");
  {
    ScopedEnv canned("TAVRO_UNINSTALLER_CANNED", tmp_.file("canned").c_str());
    // With the canned file named, the report is that file's text exactly as it stands.
    EXPECT_EQ(Run({"-S", "u", "-getInstalledPrinters"}), 0);
    EXPECT_EQ(out_, "ABC:Office,Office2\n");
  }
  EXPECT_EQ(Run({"-S", "u", "-getSomethingElse"}), 2);
  // "-d" without a product fails the four-argument check and falls through to the unknown command
  // line.
  EXPECT_EQ(Run({"-S", "u", "-d"}), 2);
  EXPECT_EQ(Run({"-S"}), 2);
}

}  // namespace
