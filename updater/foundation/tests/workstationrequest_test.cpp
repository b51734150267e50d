// The workstation request connection: its poke table called directly, and the same
// table through a real IPC server and client on a local socket in a temporary folder.
#include "foundation/workstationrequest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"

namespace {

auto* const kWx = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// The bytes of a wide text as the workstation sends it: 4-byte characters and the
// terminating zero.
std::string Wide(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()),
                     (text.size() + 1) * sizeof(wchar_t));
}

struct PokeCase {
  const char* name;
  std::string bytes;
  wxIPCFormat format;
  bool recognised;
  long code;
};

std::vector<PokeCase> PokeTable() {
  std::string invalid(8, '\xff');  // two characters no text conversion would accept
  return {
      {"manual", Wide(L"Manual_check"), wxIPC_UNICODETEXT, true, 2},
      {"automatic", Wide(L"Automatic_check"), wxIPC_UNICODETEXT, true, 1},
      {"both, automatic wins", Wide(L"Manual_check Automatic_check"), wxIPC_UNICODETEXT, true, 1},
      {"inside other text", Wide(L"please do a Manual_check now"), wxIPC_UNICODETEXT, true, 2},
      {"unknown", Wide(L"Check_now"), wxIPC_UNICODETEXT, false, 0},
      {"other case", Wide(L"manual_check"), wxIPC_UNICODETEXT, false, 0},
      {"narrow text", std::string("Manual_check"), wxIPC_TEXT, false, 0},
      {"narrow with its zero", std::string("Automatic_check", 16), wxIPC_TEXT, false, 0},
      {"over 512 bytes, word within 128 characters",
       Wide(std::wstring(100, L'x') + L"Manual_check" + std::wstring(300, L'y')), wxIPC_PRIVATE,
       true, 2},
      {"over 512 bytes, word crossing character 128",
       Wide(std::wstring(120, L'x') + L"Manual_check"), wxIPC_PRIVATE, false, 0},
      {"over 512 bytes, word beyond", Wide(std::wstring(200, L'x') + L"Automatic_check"),
       wxIPC_PRIVATE, false, 0},
      {"512 bytes without a zero", std::string(512, 'a'), wxIPC_PRIVATE, false, 0},
      {"invalid characters first", invalid + Wide(L"Manual_check"), wxIPC_PRIVATE, true, 2},
      {"zero before the word", Wide(L"x") + Wide(L"Manual_check"), wxIPC_UNICODETEXT, false, 0},
  };
}

// A connection that no transport carries: it is poked by hand and, at its end, has no
// peer to tell about the disconnection.
class DetachedConnection : public ZUVKDQIPCConnection {
 public:
  using ZUVKDQIPCConnection::ZUVKDQIPCConnection;
  ~DetachedConnection() override { SetConnected(false); }
};

// Handles every queued event (the toolkit handles one per handler and call).
void Drain() {
  while (wxAppConsole::GetInstance()->HasPendingEvents())
    wxAppConsole::GetInstance()->ProcessPendingEvents();
}

// Keeps every button event that reaches it, in order.
class Recorder : public wxEvtHandler {
 public:
  Recorder() { Bind(wxEVT_BUTTON, &Recorder::OnButton, this); }
  struct Seen {
    int id;
    long code;
  };
  std::vector<Seen> seen;

 private:
  void OnButton(wxCommandEvent& e) { seen.push_back({e.GetId(), e.GetExtraLong()}); }
};

TEST(WorkstationRequest, PokeTableDirect) {
  for (const PokeCase& c : PokeTable()) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    DetachedConnection connection(&recorder);
    EXPECT_EQ(
        connection.OnPoke(wxS("topic"), wxS("item"), c.bytes.data(), c.bytes.size(), c.format),
        c.recognised);
    EXPECT_TRUE(recorder.seen.empty()) << "queued, not handled in the caller";
    Drain();
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].id, 6038);
    EXPECT_EQ(recorder.seen[0].code, c.code);
  }
}

// Data the transport might hand over without bytes, and a connection without a handler.
TEST(WorkstationRequest, EmptyPokesAndNoHandler) {
  Recorder recorder;
  DetachedConnection connection(&recorder);
  EXPECT_FALSE(connection.OnPoke(wxS(""), wxS(""), nullptr, 64, wxIPC_PRIVATE));
  const char byte = 'M';
  EXPECT_FALSE(connection.OnPoke(wxS(""), wxS(""), &byte, 0, wxIPC_PRIVATE));
  Drain();
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[0].code, 0);
  EXPECT_EQ(recorder.seen[1].code, 0);

  DetachedConnection orphan(nullptr);
  const std::string manual = Wide(L"Manual_check");
  EXPECT_TRUE(orphan.OnPoke(wxS(""), wxS(""), manual.data(), manual.size(), wxIPC_PRIVATE));
}

// A connection that counts itself, so the test can wait until the toolkit has ended
// it after the peer's disconnection.
class CountedConnection : public ZUVKDQIPCConnection {
 public:
  CountedConnection(wxEvtHandler* handler, int& live) : ZUVKDQIPCConnection(handler), live_(live) {
    ++live_;
  }
  ~CountedConnection() override { --live_; }

 private:
  int& live_;
};

// A server that hands every accepted connection to the recorder.
class Server : public wxTCPServer {
 public:
  explicit Server(wxEvtHandler* handler) : handler_(handler) {}
  wxConnectionBase* OnAcceptConnection(const wxString&) override {
    ++accepted;
    return new CountedConnection(handler_, live);
  }
  int accepted = 0;
  int live = 0;

 private:
  wxEvtHandler* handler_;
};

// The workstation's side, run in a child process that is forked before the server's
// event loop exists: it connects (retrying until the server listens), pokes every case
// in order and disconnects. Exit status 0 when every poke went out.
[[noreturn]] void RunClient(const wxString& socketPath) {
  wxTCPClient client;
  wxConnectionBase* connection = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!connection && std::chrono::steady_clock::now() < deadline) {
    connection = client.MakeConnection(wxS("localhost"), socketPath, wxS("KDQ"));
    if (!connection) ::usleep(20000);
  }
  int status = connection ? 0 : 2;
  if (connection) {
    for (const PokeCase& c : PokeTable())
      if (!connection->Poke(wxS("request"), c.bytes.data(), c.bytes.size(), c.format)) status = 3;
    connection->Disconnect();
    delete connection;
  }
  ::_exit(status);
}

TEST(WorkstationRequest, PokeTableThroughLocalSocket) {
  tavro::testing::TempDir dir;
  const wxString socketPath = wxString::FromUTF8(dir.file("kdq.sock"));
  const size_t expected = PokeTable().size();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) RunClient(socketPath);

  Recorder recorder;
  Server server(&recorder);
  ASSERT_TRUE(server.Create(socketPath));
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("kdq.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode)) << "a local socket, no TCP port";
  std::unique_ptr<wxEventLoopBase> loop(
      wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
  wxEventLoopActivator active(loop.get());

  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    loop->DispatchTimeout(50);
    Drain();
    if (status == -1 && ::waitpid(child, &status, WNOHANG) != child) status = -1;
    if (status != -1 && recorder.seen.size() >= expected && server.accepted == 1 &&
        server.live == 0)
      break;
  }
  if (status == -1) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "the client did not finish";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client status " << status;
  EXPECT_EQ(server.accepted, 1);
  EXPECT_EQ(server.live, 0) << "the connection ends with the peer's disconnection";

  const std::vector<PokeCase> table = PokeTable();
  ASSERT_EQ(recorder.seen.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(recorder.seen[i].id, 6038);
    EXPECT_EQ(recorder.seen[i].code, table[i].code);
  }
}

}  // namespace
