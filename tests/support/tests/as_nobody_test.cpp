// Becoming nobody, both ways the tests take: a forked child and a program root starts are
// nobody's alone, without a group of the root that started them.
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/as_nobody.h"

namespace {

// Root's supplementary groups for as long as the object lives: root's own and the disk group,
// as a root shell of an administrator's may have.
class RootsGroups {
 public:
  RootsGroups() {
    const int n = ::getgroups(0, nullptr);
    saved_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) ::getgroups(n, saved_.data());
    const gid_t groups[] = {0, 6};
    set_ = ::setgroups(2, groups) == 0;
  }
  ~RootsGroups() { ::setgroups(saved_.size(), saved_.data()); }
  RootsGroups(const RootsGroups&) = delete;
  RootsGroups& operator=(const RootsGroups&) = delete;
  bool set() const { return set_; }

 private:
  std::vector<gid_t> saved_;
  bool set_ = false;
};

TEST(AsNobody, NoGroupOfRootsGoesAlongEitherWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming nobody needs root";
  RootsGroups groups;
  ASSERT_TRUE(groups.set());
  const std::optional<std::string> forked = tavro::testing::RunAsNobody([] {
    std::string said = std::to_string(::getuid()) + " " + std::to_string(::getgid()) + " :";
    gid_t list[64];
    const int n = ::getgroups(64, list);
    for (int i = 0; i < n; ++i) said += " " + std::to_string(list[i]);
    return said;
  });
  ASSERT_TRUE(forked.has_value()) << "the forked child could not become nobody";
  EXPECT_EQ(*forked, "65534 65534 :");
  const tavro::process::Result started = tavro::process::Run(
      tavro::testing::AsNobody({"/bin/sh", "-c", "echo $(id -u) $(id -g) : $(id -G)"}));
  ASSERT_TRUE(started.succeeded()) << started.output;
  EXPECT_EQ(started.output, "65534 65534 : 65534\n");
}

}  // namespace
