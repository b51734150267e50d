// The connection core shared by the three framework stand-ins (wrlncore holds it; wrln10 and
// wrlnzuvm call into it): live connections and their sessions, the simulated server each
// answers from, the per-call fault knobs and the call log.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "installer/wrln.h"
#include "printserver/print_server_fixture.h"

#define WRLN_EXPORT __attribute__((visibility("default")))

namespace tavro::wrln {

using printserver::Json;

// Answers handed out by a session or a connection: they stay valid until it ends.
class WRLN_EXPORT Storage {
 public:
  char* Text(const std::string& text);
  char** Texts(const std::vector<std::string>& texts);
  int32_t* Ints(const std::vector<int32_t>& values);

 private:
  std::deque<std::string> texts_;
  std::deque<std::vector<char*>> arrays_;
  std::deque<std::vector<int32_t>> ints_;
};

enum class SessionKind { kLogicalPrinter, kAttributes, kLocalization, kFileTransfer };

struct Session {
  SessionKind kind = SessionKind::kLogicalPrinter;
  std::string language;         // localization sessions
  bool realDriveNames = false;  // file-transfer sessions
  bool hiddenListed = false;    // logical-printer sessions
  Storage storage;
};

struct Connection {
  void* token = nullptr;  // what records and handles hold
  std::string address;
  std::string logPath;
  printserver::Server server;
  std::map<int32_t, Session> sessions;
  int32_t nextSession = 1;
  Storage storage;
  CadmoraServerInfo info{};
  std::mutex mutex;  // one call at a time per connection
};

// One call of the frameworks: finds its connection (and session), applies the call's
// fault knob (its sleep first) and writes the call-log line when it returns.
class WRLN_EXPORT Call {
 public:
  Call(const char* name, std::string arguments);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The live connection of a record; false when the record names none.
  bool Attach(CadmoraServer* server);
  // The live session of a handle, of the kind asked for; null when the handle names none.
  Session* AttachSession(CadmoraSessionHandle* handle, SessionKind kind);
  // Opens a new session of the attached connection and fills `handle`.
  Session& OpenSession(CadmoraSessionHandle* handle, SessionKind kind);
  // Closes the handle's session; false when it names none.
  bool CloseSession(CadmoraSessionHandle* handle);

  Connection& connection() { return *connection_; }
  const Json& data() const { return connection_->server.data; }
  // The knob of this call on the attached server.
  const printserver::Fault& fault() const { return fault_; }
  // Logs the call with its status and answers the status.
  int32_t Return(int32_t status);

 private:
  void ApplyFault();
  std::string name_;
  std::string arguments_;
  std::shared_ptr<Connection> connection_;
  std::unique_lock<std::mutex> hold_;
  printserver::Fault fault_;
  bool logged_ = false;
};

// ZUVM_connect's work: loads the server named by `host` and fills the record.
WRLN_EXPORT int32_t Connect(const char* host, int32_t mode, int32_t purpose, CadmoraServer* server);
// ZUVM_enableRealFTDriveNames's work: the file-transfer session then answers the server's
// real drive names ("/not-scsi0/...").
WRLN_EXPORT int32_t EnableRealDriveNames(CadmoraSessionHandle* ft, int32_t enable);
// INIT_disconnectFromServer's work after its knob: forgets the connection of the record.
WRLN_EXPORT void Forget(CadmoraServer* server);

// A text argument for the log: "(null)", or the text with control bytes as \xNN.
WRLN_EXPORT std::string Shown(const char* text);
// A text cut to at most `limit` bytes, never inside a UTF-8 character.
WRLN_EXPORT std::string CutText(const std::string& text, size_t limit);
// The member `key` of an object, or null.
WRLN_EXPORT const Json* Member(const Json& object, const char* key);

}  // namespace tavro::wrln
