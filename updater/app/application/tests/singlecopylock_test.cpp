// The single-copy lock: only a process that holds it stops another, a killed holder stops
// nobody, and what is not the lock's own file is never written through.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "application/singlecopylock.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavro::application::SingleCopyLock;
using Outcome = tavro::application::SingleCopyLock::Outcome;

TEST(SingleCopyLock, OnlyAHolderThatRunsStopsAnother) {
  tavro::testing::TempDir temp;
  const std::string lock = temp.file("ZUV-DriverUpdater");
  {
    SingleCopyLock first;
    ASSERT_EQ(first.Acquire(lock), Outcome::kHeld);
    EXPECT_EQ(tavro::testing::ReadFile(lock), std::to_string(::getpid()));
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    SingleCopyLock second;
    EXPECT_EQ(second.Acquire(lock), Outcome::kHeldElsewhere);
  }
  EXPECT_FALSE(fs::exists(lock)) << "the lock goes with its holder";

  // A process of the user holds the lock as a copy of the program would; killed, it
  // holds nothing, though its file stays and names it. The holder is one process and
  // nothing else shares its descriptor: the shell's flock has ended before "locked" is
  // written, and sleep takes the shell's place. (A holder with a child of its own, as flock
  // running a command is, leaves the lock with that child until the child ends, which the
  // reaping of the holder does not wait for.)
  tavro::process::Child holder;
  ASSERT_TRUE(holder.Start(
      {"sh", "-c", "exec 9<>\"$1\" && flock --exclusive 9 && echo locked && exec sleep 1000", "sh",
       lock}));
  std::string line;
  for (char c; ::read(holder.outputFd(), &c, 1) == 1 && c != '\n';) line += c;
  ASSERT_EQ(line, "locked") << "the holder took the lock";
  {
    SingleCopyLock probe;
    EXPECT_EQ(probe.Acquire(lock), Outcome::kHeldElsewhere) << "a running holder stops another";
  }
  holder.Stop(SIGKILL);
  holder.Wait();
  tavro::testing::WriteFile(lock, std::to_string(holder.pid()));
  SingleCopyLock after;
  EXPECT_EQ(after.Acquire(lock), Outcome::kHeld) << "a lock file left behind is taken over";
  EXPECT_EQ(tavro::testing::ReadFile(lock), std::to_string(::getpid()));
}

TEST(SingleCopyLock, WhatIsNotItsOwnFileIsUnavailableAndUntouched) {
  tavro::testing::TempDir temp;
  const std::string lock = temp.file("ZUV-DriverUpdater");
  const std::string victim = temp.file("victim.txt");
  struct Case {
    const char* what;
    void (*place)(const std::string& lock, const std::string& victim);
  } cases[] = {
      {"a link to another file",
       [](const std::string& l, const std::string& v) { fs::create_symlink(v, l); }},
      {"a link to nowhere",
       [](const std::string& l, const std::string& v) { fs::create_symlink(v + ".none", l); }},
      {"a folder", [](const std::string& l, const std::string&) { fs::create_directory(l); }},
      {"a FIFO", [](const std::string& l, const std::string&) { ::mkfifo(l.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavro::testing::WriteFile(victim, "victim");
    c.place(lock, victim);
    {
      SingleCopyLock attempt;
      EXPECT_EQ(attempt.Acquire(lock), Outcome::kUnavailable);
    }
    EXPECT_EQ(tavro::testing::ReadFile(victim), "victim");
    EXPECT_FALSE(fs::exists(victim + ".none"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(lock))) << "left as it was";
    fs::remove_all(lock);
  }
}

}  // namespace
