// The frameworks' stand-ins as the maker's binaries are seen from outside: the calls each
// library exports, and calls with records and handles that name nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "installer/wrln.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

using ::testing::HasSubstr;

// The defined dynamic symbols of a library, as `nm -D` lists them.
std::string DefinedSymbols(const std::string& library) {
  // Runs nm on the defined dynamic symbols only. A failed run is recorded without stopping the
  // test, and its output is still returned, so the substring checks below fail too instead of
  // passing silently.
  tavro::process::Result nm = tavro::process::Run({"nm", "-D", "--defined-only", library});
  EXPECT_TRUE(nm.succeeded()) << library;
  return nm.output;
}

TEST(WrlnExports, NmListsTheCallsOfEachFramework) {
  const std::vector<std::string> files = {WRLN10_FILE, WRLNCORE_FILE, WRLNZUVM_FILE};
  const struct {
    const char* framework;
    std::vector<const char*> calls;
  } expected[] = {
      {"wrln10",
       {"LP_openSession",
        "LP_enableHiddenLogicalPrinters",
        "LP_getNumLogicalPrinters",
        "LP_getLogicalPrinterNameList",
        "LP_getAttributes",
        "freeCadmoraAttributes",
        "LP_closeSession",
        "ATTR_openSession",
        "ATTR_getAttributeKeys",
        "ATTR_getDefault",
        "ATTR_getAttributeValues",
        "ATTR_closeSession",
        "LOCL_openSession",
        "LOCL_getStringWithContext",
        "LOCL_closeSession",
        "FT_openSession",
        "FT_checkError",
        "FT_fileExists",
        "FT_getFile",
        "FT_closeSession"}},
      {"wrlncore",
       {"INIT_setTimeout", "INIT_disconnectFromServer", "SERVER_getSystemLocale4",
        "SERVER_getInfo"}},
      {"wrlnzuvm", {"ZUVM_connect", "ZUVM_enableRealFTDriveNames"}},
  };
  // files[i] and expected[i] are paired by position; both hold three entries in the same order, so
  // reordering one list without the other makes the basename check fail.
  for (size_t i = 0; i < 3; ++i) {
    const std::string& file = files[i];
    // With no slash in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path is
    // compared with the framework name.
    EXPECT_EQ(file.substr(file.rfind('/') + 1), expected[i].framework);
    const std::string symbols = DefinedSymbols(file);
    // Matching " T <call>\n" requires the whole name as a text-section symbol at the end of a
    // line. For example, "FT_getFileX" would not satisfy the check for FT_getFile.
    for (const char* call : expected[i].calls)
      EXPECT_THAT(symbols, HasSubstr(std::string(" T ") + call + "\n"))
          << expected[i].framework << " lacks " << call;
    // The fixture reader stays inside: none of its functions is exported.
    EXPECT_THAT(symbols, ::testing::Not(HasSubstr("11printserver"))) << file;
  }
}

class WrlnCallTest : public ::testing::Test {
 protected:
  // Each test gets a fixture folder named after the host it will connect to. The product value is
  // 300 characters, longer than the 128-byte text field, so truncation can be checked.
  void SetUp() override {
    std::string folder = root_.mkdir("10.0.0.7");
    ASSERT_TRUE(tavro::testing::WriteFile(folder + "/server.json", R"({
      "locale": "en_US", "product": ")" + std::string(300, 'P') + R"(",
      "virtualPrinters": ["A print"],
      "installableOptions": {"keySet": "fpinstallableoptions", "options": []}})"));
  }
  // root_ must stay declared before fixtures_: members are built in declaration order, and
  // fixtures_ reads root_.path().
  tavro::testing::TempDir root_{"tavro-wrln"};
  tavro::testing::ScopedEnv fixtures_{"TAVRO_PRINTSERVER_FIXTURES", root_.path().c_str()};
};

TEST_F(WrlnCallTest, RecordsAndHandlesThatNameNothingAreRefused) {
  // Zero-initialised records that were never passed to ZUVM_connect stand for a server and a
  // session that name nothing.
  CadmoraServer never{};
  CadmoraSessionHandle none{};
  EXPECT_EQ(INIT_setTimeout(nullptr, 1, 0), kCadmoraNotConnected);
  EXPECT_EQ(INIT_setTimeout(&never, 1, 0), kCadmoraNotConnected);
  EXPECT_EQ(LP_openSession(&never, &none, 0), kCadmoraNotConnected);
  EXPECT_EQ(LP_closeSession(&none, 0), kCadmoraNotConnected);
  EXPECT_EQ(LP_closeSession(nullptr, 0), kCadmoraNotConnected);
  // A null host is an invalid argument, while a host with no fixture folder reports no server.
  EXPECT_EQ(ZUVM_connect(nullptr, 1, 5, &never, 0), kCadmoraInvalidArgument);
  EXPECT_EQ(ZUVM_connect("10.0.0.99", 1, 5, &never, 0), kCadmoraNoServer);
  freeCadmoraAttributes(nullptr);

  CadmoraServer server{};
  ASSERT_EQ(ZUVM_connect("10.0.0.7", 1, 5, &server, 0), 0);
  EXPECT_STREQ(server.hostName, "10.0.0.7");
  CadmoraSessionHandle lp{}, attr{};
  ASSERT_EQ(LP_openSession(&server, &lp, 0), 0);
  ASSERT_EQ(ATTR_openSession(&server, &attr, 0), 0);
  // A handle of one kind is no handle of another.
  int32_t count = -1;
  // The count is kept at -1 here, so a refused call must not write through the pointer before the
  // valid call sets it to 1.
  EXPECT_EQ(LP_getNumLogicalPrinters(&attr, &count, 0), kCadmoraNotConnected);
  EXPECT_EQ(LP_getNumLogicalPrinters(&lp, &count, 0), 0);
  EXPECT_EQ(count, 1);
  // The product default is cut to the caller's 128-byte field.
  char product[kCadmoraTextField];
  // Filling the buffer with 'x' removes any stray terminator; a strlen of 127 then proves the call
  // wrote its own terminator in the last byte.
  std::memset(product, 'x', sizeof product);
  EXPECT_EQ(ATTR_getDefault(&attr, 0, "Product", product, 0), 0);
  EXPECT_EQ(std::strlen(product), kCadmoraTextField - 1);
  EXPECT_EQ(std::string(product, 3), "\"(P");
  EXPECT_EQ(ATTR_getDefault(&attr, 0, "Other", product, 0), kCadmoraNoData);
  // An unknown encoding is refused.
  CadmoraSessionHandle locl{};
  // The locale session is refused for "Latin1" even though the server is connected.
  EXPECT_EQ(LOCL_openSession(&server, 0, "en", "Latin1", &locl, 0), kCadmoraInvalidArgument);

  // Disconnecting invalidates every session opened on the record, and a second disconnect of the
  // same record is refused.
  EXPECT_EQ(INIT_disconnectFromServer(&server, 0), 0);
  // After the disconnect the sessions and the record are gone.
  EXPECT_EQ(LP_getNumLogicalPrinters(&lp, &count, 0), kCadmoraNotConnected);
  EXPECT_EQ(ATTR_closeSession(&attr, 0), kCadmoraNotConnected);
  EXPECT_EQ(INIT_disconnectFromServer(&server, 0), kCadmoraNotConnected);
  // Nor does a stale handle reach a later connection whose session has the same number.
  CadmoraServer again{};
  CadmoraSessionHandle fresh{};
  ASSERT_EQ(ZUVM_connect("10.0.0.7", 1, 5, &again, 0), 0);
  ASSERT_EQ(LP_openSession(&again, &fresh, 0), 0);
  // The new session reuses the stale handle's number, yet the stale handle is still refused below,
  // so a matching number alone does not reach the new connection.
  EXPECT_EQ(fresh.secureHandle, lp.secureHandle);
  EXPECT_EQ(LP_getNumLogicalPrinters(&lp, &count, 0), kCadmoraNotConnected);
  EXPECT_EQ(LP_getNumLogicalPrinters(&fresh, &count, 0), 0);
  EXPECT_EQ(INIT_disconnectFromServer(&again, 0), 0);
}

TEST_F(WrlnCallTest, FileTransferStaysOnTheServersDisk) {
  ASSERT_TRUE(tavro::testing::WriteFile(root_.file("outside.txt"), "outside"));
  root_.mkdir("10.0.0.7/files/d");
  ASSERT_TRUE(tavro::testing::WriteFile(root_.file("10.0.0.7/files/d/f.txt"), "inside"));
  CadmoraServer server{};
  ASSERT_EQ(ZUVM_connect("10.0.0.7", 1, 2, &server, 0), 0);
  CadmoraSessionHandle ft{};
  ASSERT_EQ(FT_openSession(&server, &ft, 0), 0);
  unsigned char exists = 1;
  // Without real drive names the installer's paths are not the server's.
  EXPECT_EQ(FT_fileExists(&ft, "/d/f.txt", &exists, 0), 0);
  EXPECT_EQ(exists, 0);
  ASSERT_EQ(ZUVM_enableRealFTDriveNames(&ft, 1, 0), 0);
  EXPECT_EQ(FT_fileExists(&ft, "/d/f.txt", &exists, 0), 0);
  EXPECT_EQ(exists, 1);
  // The cases leave the files folder, lack the leading slash, contain a dot segment or end in a
  // newline. Each is refused, and exists is reset to 0 although preset to 1.
  for (const char* path :
       {"/../outside.txt", "d/f.txt", "/d/../../outside.txt", "/./d/f.txt", "/d/f.txt\n"}) {
    exists = 1;
    EXPECT_EQ(FT_fileExists(&ft, path, &exists, 0), kCadmoraInvalidArgument) << path;
    EXPECT_EQ(exists, 0) << path;
  }
  tavro::testing::TempDir local("tavro-wrln-local");
  // A path that leaves the files folder is refused by FT_getFile too, not only by FT_fileExists.
  EXPECT_EQ(FT_getFile(&ft, "/../outside.txt", local.file("x").c_str(), 0),
            kCadmoraInvalidArgument);
  EXPECT_EQ(FT_getFile(&ft, "/d/f.txt", local.file("x").c_str(), 0), 0);
  EXPECT_EQ(tavro::testing::ReadFile(local.file("x")), "inside");
  EXPECT_EQ(FT_closeSession(&ft, 0), 0);
  EXPECT_EQ(INIT_disconnectFromServer(&server, 0), 0);
}

// Queries on several threads at once, each on its own connection, as the discovery's
// thread and the wizard's main thread may do (run under ThreadSanitizer too).
TEST_F(WrlnCallTest, ConnectionsOnSeveralThreads) {
  // Atomic because all four threads increment the same counter.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 25; ++i) {
        CadmoraServer server{};
        CadmoraSessionHandle lp{};
        int32_t count = 0;
        char** names = nullptr;
        // Short-circuit evaluation makes the first failing step count a single failure and skip
        // the rest of that iteration, including its disconnect.
        if (ZUVM_connect("10.0.0.7", 1, 5, &server, 0) != 0 ||
            LP_openSession(&server, &lp, 0) != 0 ||
            LP_getLogicalPrinterNameList(&lp, &names, &count, 0) != 0 || count != 1 ||
            std::strcmp(names[0], "A print") != 0 || LP_closeSession(&lp, 0) != 0 ||
            INIT_disconnectFromServer(&server, 0) != 0)
          ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads times 25 iterations gives 100 full connect-query-disconnect cycles, and every one
  // must succeed.
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
