// The toolkit's base library for test programs that need no display.
#pragma once

#include <gtest/gtest.h>
#include <wx/init.h>

#include <memory>

namespace tavro::testing {

// Starts the toolkit's base library (no display) before the program's first test and
// stops it after the last. Register it once per test program:
//   static auto* const env = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);
class WxBaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    init_ = std::make_unique<wxInitializer>();
    ASSERT_TRUE(init_->IsOk());
  }
  void TearDown() override { init_.reset(); }

 private:
  std::unique_ptr<wxInitializer> init_;
};

}  // namespace tavro::testing
