// The library converts narrow text through the global locale and never sets
// one itself; like the programs that use it, the tests choose UTF-8.
#include <clocale>
#include <locale>

#include <gtest/gtest.h>

namespace {

class Utf8LocaleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    std::locale::global(std::locale("C.UTF-8"));
  }
};

const ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new Utf8LocaleEnvironment);

}  // namespace
