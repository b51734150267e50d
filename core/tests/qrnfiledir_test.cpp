/*
 * Exercises the file and folder wrappers against a real temporary folder: QRNFile's open modes,
 * seeks, reads and writes with their integer result codes, and QRNDir's create, delete, rename,
 * listing, enumeration, path and attribute calls. Each test derives from TempDirTest, which owns
 * its own TempDir per fixture instance and saves the working folder in SetUp so TearDown can
 * return to it after tests that chdir. Table-driven cases run one body over several inputs and
 * stream the case into the failure message. Calls that could hang or change process-wide limits
 * run in a forked or death-test child, so only that child is affected.
 */
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "qrncore/qrndir.h"
#include "qrncore/qrnfile.h"
#include "qrncore/qrnstring.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A fresh temporary folder per test; the working folder is restored after.
class TempDirTest : public ::testing::Test {
 protected:
  // getcwd with a null buffer and size zero allocates a buffer of the needed length; it is copied
  // into the string and then freed.
  void SetUp() override {
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    m_savedCwd = cwd;
    std::free(cwd);
  }

  // The working folder is restored before the permissions, since WorkingFolder and
  // RelativePathTable chdir into folders inside the temporary one.
  void TearDown() override {
    ASSERT_EQ(::chdir(m_savedCwd.c_str()), 0);
    // Some tests take the folder's own permissions away; it must stay removable.
    std::error_code ec;
    // The error_code overload reports a failure through ec instead of throwing, so TearDown goes
    // on even if the root is gone.
    fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ec);
  }

  std::string path(const std::string& rel) const { return m_tmp.file(rel); }
  // The same path as a QRNString, the form QRNFile and QRNDir take, built from the narrow path.
  QRNString wpath(const std::string& rel) const { return QRNString(path(rel)); }

  // ASSERT inside a void helper ends only this helper, not the calling test; the caller carries on
  // after a failed write.
  void writeFile(const std::string& rel, const std::string& content) const {
    ASSERT_TRUE(tavro::testing::WriteFile(path(rel), content)) << rel;
  }

  std::string readFile(const std::string& rel) const { return tavro::testing::ReadFile(path(rel)); }

  tavro::testing::TempDir m_tmp{"qrnfiledir"};
  // Declared after m_tmp so it is initialised from an already constructed TempDir; swapping the
  // two members would read m_tmp before it exists.
  const std::string m_root = m_tmp.path();
  std::string m_savedCwd;
};

// Directory walks return entries in the order the system gives, so both sides are sorted before
// they are compared with a fixed list.
std::vector<std::wstring> sorted(const std::vector<QRNString>& v) {
  std::vector<std::wstring> out(v.begin(), v.end());
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------
// QRNFile

using QRNFileTest = TempDirTest;

TEST_F(QRNFileTest, OpenModes) {
  struct Case {
    QRNFile::QRNFileMode mode;
    bool canRead;
    bool canWrite;
    std::string afterWrite;  // content after writing "XY" at position 0
  };
  // Each case rewrites f.txt to "hello", then reads, seeks to 0 and writes "XY": ModeWrite and
  // ModeReadWrite overwrite the first two bytes giving "XYllo", while ModeAppend writes at the end
  // whatever the seek, giving "helloXY".
  const std::vector<Case> cases = {
      {QRNFile::ModeRead, true, false, "hello"},
      {QRNFile::ModeWrite, false, true, "XYllo"},
      {QRNFile::ModeReadWrite, true, true, "XYllo"},
      {QRNFile::ModeAppend, true, true, "helloXY"},
  };
  for (const auto& c : cases) {
    writeFile("f.txt", "hello");
    QRNFile f;
    ASSERT_EQ(f.Open(wpath("f.txt"), c.mode), 63) << c.mode;
    EXPECT_EQ(f.GetMode(), c.mode);
    char buf[5] = {};
    // The read result is compared with canRead, so a write-only open must refuse the read and a
    // readable one must return 63.
    EXPECT_EQ(f.Read(buf, sizeof buf) == 63, c.canRead) << c.mode;
    long pos = -2;
    EXPECT_EQ(f.Seek(0, pos, QRNFile::SeekBegin), 63);
    EXPECT_EQ(f.Write("XY", 2) == 63, c.canWrite) << c.mode;
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(readFile("f.txt"), c.afterWrite) << c.mode;
  }
}

// A read-only open of a missing name is expected to create it, empty, rather than fail.
TEST_F(QRNFileTest, OpenCreatesMissingFilesAndRefusesUnknownModes) {
  QRNFile ro(wpath("new.txt"), QRNFile::ModeRead);
  EXPECT_TRUE(ro.IsOpened());
  EXPECT_TRUE(QRNFile::IsExists(wpath("new.txt")));
  EXPECT_EQ(ro.Length(), 0);

  QRNFile bad;
  // Mode 4 lies outside the four named modes: Open returns 64 and creates nothing, but still
  // records the name it was given.
  EXPECT_EQ(bad.Open(wpath("bad.txt"), static_cast<QRNFile::QRNFileMode>(4)), 64);
  EXPECT_FALSE(QRNFile::IsExists(wpath("bad.txt")));
  EXPECT_EQ(bad.GetFileName(), QRNString(path("bad.txt")));

  // An unknown mode reports the descriptor the object already had.
  QRNFile open(wpath("new.txt"), QRNFile::ModeRead);
  EXPECT_EQ(open.Open(wpath("other.txt"), static_cast<QRNFile::QRNFileMode>(-1)), 63);
  EXPECT_TRUE(open.IsOpened());

  // A missing parent folder is not created: Open returns 64 and the object stays closed.
  QRNFile missingFolder;
  EXPECT_EQ(missingFolder.Open(wpath("no/such/f.txt"), QRNFile::ModeReadWrite), 64);
  EXPECT_FALSE(missingFolder.IsOpened());
}

// A file is data, never a program: whichever call creates it, it is the
// owner's to write and the group's to read, with no execute bit even under
// umask 0.
TEST_F(QRNFileTest, CreatedFilesAreOwnersToWriteAndNeverExecutable) {
  // umask 0 clears the process mask, so the bits seen on each file are exactly the ones the
  // creating call asks for.
  const mode_t saved = ::umask(0);
  // Each maker creates a file named after itself, so every creating path is checked on a file it
  // made rather than one an earlier maker left.
  const std::pair<const char*, std::function<bool(QRNFile&, const QRNString&)>> makers[] = {
      {"read", [](QRNFile& f, const QRNString& n) { return f.Open(n, QRNFile::ModeRead) == 63; }},
      {"write", [](QRNFile& f, const QRNString& n) { return f.Open(n, QRNFile::ModeWrite) == 63; }},
      {"append",
       [](QRNFile& f, const QRNString& n) { return f.Open(n, QRNFile::ModeAppend) == 63; }},
      {"create", [](QRNFile& f, const QRNString& n) { return f.Create(n, true) == 63; }},
  };
  for (const auto& m : makers) {
    QRNFile f;
    EXPECT_TRUE(m.second(f, wpath(m.first))) << m.first;
    struct stat st;
    ASSERT_EQ(::stat(path(m.first).c_str(), &st), 0) << m.first;
    // 07777 keeps the setuid, setgid and sticky bits along with the permissions, so any of those
    // set would also fail the 0640 comparison.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << m.first;
  }
  ::umask(saved);
}

// Something other than a plain file at the name: no mode opens or creates
// through a link (the link's target is neither written nor made), and a FIFO
// is refused without waiting for a peer.
TEST_F(QRNFileTest, LinksAndFifosAreRefusedWithoutWaitingOrTouchingTheTarget) {
  // victim.txt is the target whose content is checked at the end; to-victim links to it, and
  // dangling links to a name that does not exist, so a create that followed it would make
  // made-through-link.txt.
  writeFile("victim.txt", "victim\n");
  ASSERT_EQ(::symlink("victim.txt", path("to-victim").c_str()), 0);
  ASSERT_EQ(::symlink("made-through-link.txt", path("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const std::pair<const char*, std::function<int(QRNFile&, const QRNString&)>> openers[] = {
      {"read", [](QRNFile& f, const QRNString& n) { return f.Open(n, QRNFile::ModeRead); }},
      {"write", [](QRNFile& f, const QRNString& n) { return f.Open(n, QRNFile::ModeWrite); }},
      {"readwrite",
       [](QRNFile& f, const QRNString& n) { return f.Open(n, QRNFile::ModeReadWrite); }},
      {"append", [](QRNFile& f, const QRNString& n) { return f.Open(n, QRNFile::ModeAppend); }},
      {"create", [](QRNFile& f, const QRNString& n) { return f.Create(n, false); }},
      {"create+truncate", [](QRNFile& f, const QRNString& n) { return f.Create(n, true); }},
  };
  // Each opening would block for good on the FIFO without a peer (read
  // only) or fill it until it blocks (the others); a watchdog ends the test
  // instead: it kills the process after its limit.
  for (const char* target : {"to-victim", "dangling", "fifo"}) {
    for (const auto& o : openers) {
      // Each opener on each target, 18 in all, runs in its own child, so a hang or the alarm ends
      // only that child and the parent reads the outcome from its status.
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::alarm(5);
        QRNFile f;
        const int result = o.second(f, wpath(target));
        // The child passes only when the call returns 64, the object is not open and no byte was
        // written; _exit leaves without running the test framework's cleanup in the child.
        const bool wrote = f.IsOpened() && f.Write("x", 1) == 63;
        ::_exit(result == 64 && !f.IsOpened() && !wrote ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child ended by a signal, such as SIGALRM from its five-second alarm, is reported as
      // having waited on the target; any other failure as having opened it.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << target << " " << o.first << (WIFSIGNALED(status) ? ": waited on it" : ": opened it");
    }
  }
  // After all children, the linked file keeps its content, the dangling link's target was never
  // made, and symlink_status, which does not follow links, still sees a FIFO.
  EXPECT_EQ(readFile("victim.txt"), "victim\n");
  EXPECT_FALSE(fs::exists(path("made-through-link.txt")));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path("fifo"))));
}

TEST_F(QRNFileTest, CreateTruncatesOnRequestAndAppends) {
  struct Case {
    bool truncate;
    std::string expected;
  };
  // With truncate the old bytes are cut away before the write, giving "new"; without it they stay
  // and the write lands after them, giving "oldnew".
  for (const auto& c : std::vector<Case>{{true, "new"}, {false, "oldnew"}}) {
    writeFile("c.txt", "old");
    QRNFile f;
    ASSERT_EQ(f.Create(wpath("c.txt"), c.truncate), 63);
    EXPECT_EQ(f.GetMode(), QRNFile::ModeWrite);
    long pos = 0;
    f.Seek(0, pos, QRNFile::SeekBegin);
    EXPECT_EQ(f.Write("new", 3), 63);  // always at the end
    f.Close();
    EXPECT_EQ(readFile("c.txt"), c.expected);
  }
  QRNFile f;
  // As with Open, a missing parent folder makes Create return 64 and leaves the object closed.
  EXPECT_EQ(f.Create(wpath("missing/x.txt"), true), 64);
  EXPECT_FALSE(f.IsOpened());
}

TEST_F(QRNFileTest, SeekTable) {
  writeFile("s.txt", "0123456789");
  QRNFile f(wpath("s.txt"), QRNFile::ModeRead);
  ASSERT_TRUE(f.IsOpened());
  struct Case {
    long offset;
    int origin;
    int code;
    long position;  // expected newPosition (untouched = 777)
  };
  // The cases share one file object, so each position builds on the last: 3 from the start, then
  // +2 gives 5; -1 from there is refused with pos left at 777, though 4 would be a valid place;
  // end+0 is 10, end+4 is 14, past the end; origin 42 gives 6.
  const std::vector<Case> cases = {
      {3, QRNFile::SeekBegin, 63, 3},
      {2, QRNFile::SeekCurrent, 63, 5},
      {-1, QRNFile::SeekCurrent, 64, 777},
      {0, QRNFile::SeekEnd, 63, 10},
      {4, QRNFile::SeekEnd, 63, 14},
      {6, 42, 63, 6},  // unknown origin counts as the beginning
  };
  for (const auto& c : cases) {
    long pos = 777;
    EXPECT_EQ(f.Seek(c.offset, pos, static_cast<QRNFile::QRNSeekMode>(c.origin)), c.code)
        << c.offset;
    EXPECT_EQ(pos, c.position) << c.offset;
  }
  // 6 is where the last case, the unknown origin, left the file.
  EXPECT_EQ(f.Tell(), 6) << "a refused seek leaves the position";
  long pos = 0;
  // SeekLast with offset 0 puts pos at the file length; a negative offset is refused with 64.
  EXPECT_EQ(f.SeekLast(0, pos), 63);
  EXPECT_EQ(pos, f.Length());
  EXPECT_EQ(f.SeekLast(-1, pos), 64);

  // A never-opened object refuses both seeks without touching pos, and Tell and Length report -1.
  QRNFile closed;
  pos = 777;
  EXPECT_EQ(closed.Seek(0, pos, QRNFile::SeekBegin), 64);
  EXPECT_EQ(closed.SeekLast(0, pos), 64);
  EXPECT_EQ(pos, 777);
  EXPECT_EQ(closed.Tell(), -1);
  EXPECT_EQ(closed.Length(), -1);
  EXPECT_FALSE(closed.Eof());
}

TEST_F(QRNFileTest, ReadEofAndLength) {
  writeFile("r.txt", "abcdef");
  QRNFile f(wpath("r.txt"), QRNFile::ModeRead);
  EXPECT_FALSE(f.Eof());
  EXPECT_EQ(f.Length(), 6);
  EXPECT_EQ(f.Tell(), 0) << "Length keeps the position";
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 3), 63);
  EXPECT_EQ(std::string(buf), "abc");
  EXPECT_FALSE(f.Eof());
  EXPECT_EQ(f.Read(buf, 3), 63);
  // The second three-byte read reaches the sixth and last byte, and only then does Eof turn true.
  EXPECT_TRUE(f.Eof());
  EXPECT_EQ(f.Read(buf, 3), 63) << "reading at the end is no error";
  // A null buffer is refused with 64; after Close, a second Close returns false and reads fail.
  EXPECT_EQ(f.Read(nullptr, 3), 64);
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.Close());
  EXPECT_EQ(f.Read(buf, 1), 64);
}

TEST_F(QRNFileTest, WriteFailures) {
  QRNFile f(wpath("w.txt"), QRNFile::ModeWrite);
  // A zero-length write returns 64 like a null buffer, and after Close every write fails.
  EXPECT_EQ(f.Write("x", 0), 64);
  EXPECT_EQ(f.Write(nullptr, 1), 64);
  EXPECT_EQ(f.Write("abc", 3), 63);
  f.Close();
  EXPECT_EQ(f.Write("abc", 3), 64);

  // A device is no plain file: not opened, so nothing is written to it (a
  // write the system refuses is below, under the file size limit).
  QRNFile full(QRNString(L"/dev/full"), QRNFile::ModeWrite);
  EXPECT_FALSE(full.IsOpened());
  EXPECT_EQ(full.Write("abc", 3), 64);
}

// Runs in the death-test child: the limit and the ignored signal stay there.
void writeUnderSizeLimit(const std::string& name) {
  // SIGXFSZ is ignored so that going past RLIMIT_FSIZE makes the write return an error instead of
  // ending the process; soft and hard limits are both 8 bytes.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = {8, 8};
  ::setrlimit(RLIMIT_FSIZE, &lim);
  QRNFile f(QRNString(name), QRNFile::ModeWrite);
  // 16 bytes under an 8-byte limit: the kernel takes the first 8 and refuses the rest, so the call
  // must return 64; the exit code carries the outcome out of the child.
  const int code = f.Write("0123456789abcdef", 16);
  std::_Exit(code == 64 ? 0 : 1);
}

// A write the system only partly takes must not be reported as done. The file
// size limit makes the kernel accept the first bytes and refuse the rest.
TEST_F(QRNFileTest, ShortWriteIsAFailure) {
  const std::string name = path("limited.txt");
  // EXPECT_EXIT runs the helper in a child process, so the lowered limit and the ignored signal
  // never reach the test runner; the empty pattern accepts any output.
  EXPECT_EXIT(writeUnderSizeLimit(name), ::testing::ExitedWithCode(0), "");
  // The eight accepted bytes stay in the file, which shows the write was partial rather than
  // refused whole.
  EXPECT_EQ(readFile("limited.txt"), "01234567");
}

TEST_F(QRNFileTest, NonAsciiNamesReachTheSystemWhole) {
  const std::string name = "t\xC3\xABst-\xE6\x96\x87\xE4\xBB\xB6-\xF0\x9F\x98\x80.txt";
  QRNFile f;
  // The same name goes through Create, Write, IsExists and Open and is read back through the
  // narrow path, so a name changed by any conversion would show as a missing or mismatched file.
  ASSERT_EQ(f.Create(wpath(name), true), 63);
  EXPECT_EQ(f.Write("ok", 2), 63);
  f.Close();
  EXPECT_EQ(readFile(name), "ok");
  EXPECT_TRUE(QRNFile::IsExists(wpath(name)));
  EXPECT_EQ(f.Open(wpath(name), QRNFile::ModeRead), 63);
  EXPECT_EQ(f.Length(), 2);

  const std::string dirName = "d\xC3\xA9j\xC3\xA0";
  EXPECT_EQ(QRNDir::Create(wpath(dirName)), 63);
  EXPECT_TRUE(fs::is_directory(path(dirName)));
  EXPECT_TRUE(QRNDir::IsExists(wpath(dirName)));
  writeFile(dirName + "/" + name, "x");
  QRNDir d(wpath(dirName));
  std::vector<QRNString> files;
  unsigned int count = 0;
  // The listing gives the full path, folder prefix included, and count is the number found by this
  // call.
  EXPECT_EQ(d.GetAllFiles(files, count, false), 63);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(files[0], wpath(dirName + "/" + name));
}

TEST_F(QRNFileTest, IsExistsAndAccessors) {
  writeFile("a.txt", "");
  EXPECT_TRUE(QRNFile::IsExists(wpath("a.txt")));
  EXPECT_FALSE(QRNFile::IsExists(wpath("missing.txt")));
  // A folder is not a file for IsExists, and an empty name is never found.
  EXPECT_FALSE(QRNFile::IsExists(QRNString(m_root)));
  EXPECT_FALSE(QRNFile::IsExists(QRNString()));
  QRNFile f;
  // A default object has an empty name and reports ModeRead; the setters store values and open
  // nothing.
  EXPECT_EQ(f.GetFileName(), L"");
  EXPECT_EQ(f.GetMode(), QRNFile::ModeRead);
  f.SetFileName(L"x");
  f.SetMode(QRNFile::ModeAppend);
  EXPECT_EQ(f.GetFileName(), L"x");
  EXPECT_EQ(f.GetMode(), QRNFile::ModeAppend);
  EXPECT_FALSE(f.IsOpened());
}

// ---------------------------------------------------------------------------
// QRNDir

using QRNDirTest = TempDirTest;

TEST_F(QRNDirTest, CreateDeleteRenameCodes) {
  writeFile("file", "x");
  ::mkdir(path("full").c_str(), 0700);
  writeFile("full/inside", "x");
  struct Case {
    const char* name;
    std::function<int()> op;
    int code;
  };
  // The cases run in order and share state: "new" made by the first is the existing folder of the
  // second, is renamed near the end and deleted by the last, so reordering them changes the
  // expected codes.
  const std::vector<Case> cases = {
      {"create new", [&] { return QRNDir::Create(wpath("new")); }, 63},
      {"create existing folder", [&] { return QRNDir::Create(wpath("new")); }, 21},
      {"create over a file", [&] { return QRNDir::Create(wpath("file")); }, 21},
      {"create, parent missing", [&] { return QRNDir::Create(wpath("no/such")); }, 22},
      {"delete non-empty", [&] { return QRNDir::Delete(wpath("full")); }, 6},
      {"delete missing", [&] { return QRNDir::Delete(wpath("gone")); }, 1},
      {"delete a file", [&] { return QRNDir::Delete(wpath("file")); }, 1},
      {"rename missing", [&] { return QRNDir::Rename(wpath("gone"), wpath("x")); }, 1},
      {"rename a file", [&] { return QRNDir::Rename(wpath("file"), wpath("x")); }, 1},
      {"rename into missing folder", [&] { return QRNDir::Rename(wpath("new"), wpath("no/such")); },
       7},
      {"rename", [&] { return QRNDir::Rename(wpath("new"), wpath("renamed")); }, 63},
      {"delete empty", [&] { return QRNDir::Delete(wpath("renamed")); }, 63},
  };
  for (const auto& c : cases) EXPECT_EQ(c.op(), c.code) << c.name;
  // The refused delete left full and its file in place, and the final delete removed renamed.
  EXPECT_TRUE(fs::exists(path("full/inside")));
  EXPECT_FALSE(fs::exists(path("renamed")));
  struct stat st;
  ASSERT_EQ(::stat(path("full").c_str(), &st), 0);
}

TEST_F(QRNDirTest, CreatedFolderIsPrivate) {
  const mode_t old = ::umask(0);
  // With umask 0, the 0700 result comes from Create itself rather than from the mask.
  EXPECT_EQ(QRNDir::Create(wpath("p")), 63);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(path("p").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(QRNDirTest, ListingTable) {
  writeFile("f1", "");
  writeFile("f2", "");
  ::mkdir(path("sub").c_str(), 0700);
  writeFile("sub/f3", "");
  ::mkdir(path("sub/deeper").c_str(), 0700);
  writeFile("sub/deeper/f4", "");
  QRNDir d{QRNString(m_root)};
  const std::wstring r = QRNString(m_root);
  struct Case {
    const char* name;
    bool files;
    bool recursive;
    std::vector<std::wstring> expected;
  };
  // The recursive file listing reaches f4 two levels down; folder listings never include the root
  // itself.
  const std::vector<Case> cases = {
      {"files flat", true, false, {r + L"/f1", r + L"/f2"}},
      {"files deep", true, true, {r + L"/f1", r + L"/f2", r + L"/sub/deeper/f4", r + L"/sub/f3"}},
      {"dirs flat", false, false, {r + L"/sub"}},
      {"dirs deep", false, true, {r + L"/sub", r + L"/sub/deeper"}},
  };
  for (const auto& c : cases) {
    std::vector<QRNString> found;
    // count starts at 99 so a call that did not set it would fail the comparison.
    unsigned int count = 99;
    const int code = c.files ? d.GetAllFiles(found, count, c.recursive)
                             : d.GetAllSubDirs(found, count, c.recursive);
    EXPECT_EQ(code, 63) << c.name;
    EXPECT_EQ(count, c.expected.size()) << c.name;
    EXPECT_EQ(sorted(found), c.expected) << c.name;
  }

  // The list is not cleared: a second call appends, the count is per call.
  std::vector<QRNString> twice;
  unsigned int count = 0;
  d.GetAllFiles(twice, count, false);
  d.GetAllFiles(twice, count, false);
  EXPECT_EQ(twice.size(), 4u);
  EXPECT_EQ(count, 2u);

  // Pre-order: a folder comes before the folders inside it.
  std::vector<QRNString> dirs;
  // count is reused from above; here only the order of the two folders is checked.
  d.GetAllSubDirs(dirs, count, true);
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], r + L"/sub");
  EXPECT_EQ(dirs[1], r + L"/sub/deeper");

  QRNDir missing(wpath("missing"));
  count = 42;
  // On a missing folder both listings return 1 and leave count at 42, and TraverseDir returns a
  // count of 0.
  EXPECT_EQ(missing.GetAllFiles(dirs, count, true), 1);
  EXPECT_EQ(count, 42u);
  EXPECT_EQ(missing.GetAllSubDirs(dirs, count, true), 1);
  EXPECT_EQ(d.TraverseDir(wpath("missing"), dirs, qrnDirFile, true), 0u);
}

TEST_F(QRNDirTest, WalkDoesNotFollowFolderLinks) {
  ::mkdir(path("a").c_str(), 0700);
  writeFile("a/f", "");
  // a/loop points back at the root, so following it would recurse without end; it is listed as a
  // subfolder but not entered, and the recursive file walk finds only a/f, count 1.
  ASSERT_EQ(::symlink(m_root.c_str(), path("a/loop").c_str()), 0);
  QRNDir d{QRNString(m_root)};
  std::vector<QRNString> dirs;
  unsigned int count = 0;
  EXPECT_EQ(d.GetAllSubDirs(dirs, count, true), 63);
  EXPECT_EQ(sorted(dirs),
            (std::vector<std::wstring>{QRNString(path("a")), QRNString(path("a/loop"))}));
  std::vector<QRNString> files;
  EXPECT_EQ(d.GetAllFiles(files, count, true), 63);
  EXPECT_EQ(count, 1u);
}

TEST_F(QRNDirTest, Enumeration) {
  writeFile("f1", "");
  writeFile("f2", "");
  ::mkdir(path("sub").c_str(), 0700);
  const std::wstring r = QRNString(m_root);
  QRNDir d{QRNString(m_root)};
  struct Case {
    qrnDirChildType type;
    std::vector<std::wstring> expected;
  };
  const std::vector<Case> cases = {
      {qrnDirFile, {r + L"/f1", r + L"/f2"}},
      {qrnDirSubDir, {r + L"/sub"}},
      {static_cast<qrnDirChildType>(3), {r + L"/f1", r + L"/f2", r + L"/sub"}},
  };
  for (const auto& c : cases) {
    std::vector<QRNString> seen;
    QRNString entry;
    // GetFirst opens the enumeration with a type filter and GetNext continues it; the same object
    // serves every case, so each GetFirst must start over from the beginning.
    for (bool ok = d.GetFirst(entry, c.type); ok; ok = d.GetNext(entry)) seen.push_back(entry);
    EXPECT_EQ(sorted(seen), c.expected) << c.type;
    EXPECT_FALSE(d.GetNext(entry)) << "stays at its end";
  }
  QRNDir fresh{QRNString(m_root)};
  QRNString entry(L"unchanged");
  // GetNext without a GetFirst returns false and leaves its out parameter as it was.
  EXPECT_FALSE(fresh.GetNext(entry)) << "no enumeration open";
  EXPECT_EQ(entry, L"unchanged");
  QRNDir missing(wpath("missing"));
  EXPECT_FALSE(missing.GetFirst(entry, qrnDirFile));

  bool has = false;
  EXPECT_EQ(d.HasFiles(has), 63);
  EXPECT_TRUE(has);
  EXPECT_EQ(d.HasSubDirs(has), 63);
  EXPECT_TRUE(has);
  QRNString kept;
  EXPECT_EQ(d.GetPath(kept), 63);
  EXPECT_EQ(kept, r) << "the object's path survives HasFiles/HasSubDirs";
  // The sub folder holds nothing, so HasFiles returns 63 with has set to false.
  QRNDir emptyDir(wpath("sub"));
  EXPECT_EQ(emptyDir.HasFiles(has), 63);
  EXPECT_FALSE(has);
}

TEST_F(QRNDirTest, NamesAndPaths) {
  ::mkdir(path("x").c_str(), 0700);
  struct Case {
    QRNString dirPath;
    int code;
    std::wstring name;
  };
  // A trailing slash yields an empty name and "." comes back as given; a missing folder returns 1
  // and both outputs keep "unchanged".
  const std::vector<Case> cases = {
      {wpath("x"), 63, L"x"},
      {wpath("x/"), 63, L""},
      {QRNString(L"."), 63, L"."},
      {wpath("missing"), 1, L"unchanged"},
  };
  for (const auto& c : cases) {
    QRNDir d(c.dirPath);
    QRNString out(L"unchanged");
    EXPECT_EQ(d.GetDirName(out), c.code);
    EXPECT_EQ(static_cast<std::wstring>(out), c.name);
    QRNString p(L"unchanged");
    EXPECT_EQ(d.GetPath(p), c.code);
    EXPECT_EQ(p, c.code == 63 ? c.dirPath : QRNString(L"unchanged"));
  }
  EXPECT_FALSE(QRNDir::IsExists(QRNString()));
  QRNDir none;
  QRNString out;
  // A default-constructed object has no path, so GetPath returns 1.
  EXPECT_EQ(none.GetPath(out), 1);
}

TEST_F(QRNDirTest, WorkingFolder) {
  ASSERT_EQ(::chdir(m_root.c_str()), 0);
  QRNString cwd;
  EXPECT_EQ(QRNDir::GetCWD(cwd), 63);
  EXPECT_EQ(cwd, QRNString(m_root));

  QRNString upper(m_root);
  upper.MakeUpper();
  bool current = false;
  // IsCWD compares without regard to case: the upper-cased root still counts as the working
  // folder.
  EXPECT_EQ(QRNDir::IsCWD(upper, current), 63);
  EXPECT_TRUE(current);
  QRNString other(L"/elsewhere");
  EXPECT_EQ(QRNDir::IsCWD(other, current), 63);
  EXPECT_FALSE(current);

  // A working folder deeper than any fixed buffer is read whole.
  std::string deep = m_root;
  // Each level adds a slash, 40 letters and a two-byte character, 43 bytes, so twelve levels add
  // 516 bytes and the path passes 512 whatever the root's length.
  for (int i = 0; i < 12; ++i) {
    deep += "/" + std::string(40, static_cast<char>('a' + i)) + "\xC3\xA9";
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_GT(deep.size(), 512u);
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  cwd.clear();
  EXPECT_EQ(QRNDir::GetCWD(cwd), 63);
  EXPECT_EQ(cwd, QRNString(deep));
}

TEST_F(QRNDirTest, RelativePathTable) {
  ASSERT_EQ(::mkdir(path("Users").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("Users/a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("Users/a/b").c_str(), 0700), 0);
  ASSERT_EQ(::chdir(path("Users/a/b").c_str()), 0);
  char* real = ::getcwd(nullptr, 0);
  // base is the resolved working folder with its last three components cut off, so the expected
  // paths use the form getcwd returns even when the temporary folder is reached through a link.
  const std::string base =
      std::string(real).substr(0, std::string(real).size() - std::string("/Users/a/b").size());
  // A path from the root climbs every folder of the working one, wherever TMPDIR puts it.
  std::string toRoot;
  // One ../ per slash: for a working folder /x/Users/a/b, four slashes give ../../../../, which
  // climbs to /.
  for (const char* c = real; *c != '\0'; ++c)
    if (*c == '/') toRoot += "../";
  std::free(real);
  struct Case {
    std::string target;
    std::string expected;
  };
  // From .../Users/a/b, .../Users/a/c/d becomes ../c/d; .../Users/ab shares only .../Users with
  // it, giving ../../ab; the working folder itself comes back whole, in the case it was given.
  const std::vector<Case> cases = {
      {base + "/Users/a/c/d", "../c/d"},
      {base + "/Users/a", "../../a"},
      {base + "/Users/a/b/c", "../b/c"},
      {base + "/Users/ab", "../../ab"},
      {"/Volumes/X", "/volumes/x"},
      {"/tmp", toRoot + "tmp"},
      {base + "/Users/a/b", base + "/Users/a/b"},
      {base + "/USERS/A/B", base + "/USERS/A/B"},
  };
  QRNDir d{QRNString(m_root)};
  for (const auto& c : cases) {
    QRNString result;
    EXPECT_EQ(d.GetRelativePath(QRNString(c.target), result), 63) << c.target;
    QRNString expected(c.expected);
    // Only results that are neither a ../ path nor the working folder itself are lower-cased
    // before the comparison, which in this table means /volumes/x.
    if (c.expected.rfind("..", 0) != 0 && c.target != base + "/Users/a/b" &&
        c.target != base + "/USERS/A/B")
      expected.MakeLower();
    EXPECT_EQ(result, expected) << c.target;
  }
  QRNDir missing(wpath("missing"));
  QRNString result(L"unchanged");
  // A missing folder returns 1 and leaves result unchanged.
  EXPECT_EQ(missing.GetRelativePath(QRNString(L"/x"), result), 1);
  EXPECT_EQ(result, L"unchanged");
}

TEST_F(QRNDirTest, Attributes) {
  ::mkdir(path("t").c_str(), 0755);
  ::mkdir(path("t/s").c_str(), 0755);
  writeFile("t/s/f", "");
  ::chmod(path("t/s/f").c_str(), 0644);
  QRNDir d(wpath("t"));
  // With false, only the folder itself gets 0711; the file two levels down keeps 0644.
  EXPECT_EQ(d.SetDirAttributes(0711, false), 63);
  qrnDirAttributes a = 0;
  EXPECT_EQ(d.GetDirAttributes(a), 63);
  EXPECT_EQ(a, 0x4000u | 0711u) << "the whole 16-bit mode, type bits included";
  struct stat st;
  ::stat(path("t/s/f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "not recursive";

  // With true the mode goes to the folder, its subfolder and the file inside, so the file also
  // gets 0750.
  EXPECT_EQ(d.SetDirAttributes(0750, true), 63);
  for (const char* p : {"t", "t/s", "t/s/f"}) {
    ::stat(path(p).c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << p;
  }
  QRNDir missing(wpath("missing"));
  // A missing folder returns 64 for both attribute calls, where the listing calls return 1.
  EXPECT_EQ(missing.SetDirAttributes(0700, true), 64);
  EXPECT_EQ(missing.GetDirAttributes(a), 64);
}

}  // namespace
