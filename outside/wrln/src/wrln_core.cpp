// Stand-in of the framework wrlncore: the connection core of the three frameworks and the
// connection-level calls (time-out, disconnect, the server's locale and information).
#include "wrln_core.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace tavro::wrln {

namespace {

// Records and handles carry a connection's token, never its address: a token is never
// used again, so a stale handle cannot reach a later connection that got the same memory.
std::mutex gLiveMutex;
// The map is keyed by token. The shared_ptr lets a call that already found a connection keep it
// alive after Forget drops the entry.
std::map<const void*, std::shared_ptr<Connection>> gLive;
// The counter only grows, under gLiveMutex. It starts at 0 and is pre-incremented, so the first
// token is 1 and no token is null.
uintptr_t gLastToken = 0;

// The lock covers only the lookup; the returned shared_ptr keeps the connection alive after the
// lock is released.
std::shared_ptr<Connection> Find(const void* key) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  auto it = gLive.find(key);
  return it == gLive.end() ? nullptr : it->second;
}

std::string LibraryPath() {
  // LibraryPathOf is given the address of Connect, a function of this library.
  return printserver::LibraryPathOf(reinterpret_cast<const void*>(&Connect));
}

void WriteLog(const std::string& logPath, const std::string& line) {
  std::ostringstream text;
  // Each log line starts with the process id in brackets.
  text << "[" << ::getpid() << "] " << line;
  printserver::AppendLog(logPath, text.str());
}

std::string Text(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// ---- storage ----

char* Storage::Text(const std::string& text) {
  // std::deque keeps existing elements in place on push_back, so pointers handed out earlier stay
  // valid as more answers are added.
  texts_.push_back(text);
  return texts_.back().data();
}

char** Storage::Texts(const std::vector<std::string>& texts) {
  std::vector<char*> array;
  array.reserve(texts.size() + 1);
  for (const std::string& t : texts) array.push_back(Text(t));
  // The array ends in a null, so an empty list still gives a valid one-entry array.
  array.push_back(nullptr);
  arrays_.push_back(std::move(array));
  return arrays_.back().data();
}

int32_t* Storage::Ints(const std::vector<int32_t>& values) {
  ints_.push_back(values);
  ints_.back().push_back(0);  // never an empty array: the caller gets a valid pointer
  return ints_.back().data();
}

// ---- helpers ----

std::string Shown(const char* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Control bytes and DEL are shown as \xNN in uppercase hex, so a newline between a and b is
    // logged as a\x0Ab. Bytes from 0x80 up pass unchanged.
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string CutText(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // "aé" is the bytes 61 C3 A9. With limit 2, text[2] is the continuation byte A9, so end backs
  // off to 1 and only "a" is kept.
  size_t end = limit;
  // Back off over continuation bytes so that no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

const Json* Member(const Json& object, const char* key) {
  // Non-objects answer null, so a chain of Member calls over arrays or strings simply ends in
  // null.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// ---- one call ----

Call::Call(const char* name, std::string arguments)
    : name_(name), arguments_(std::move(arguments)) {}

Call::~Call() {
  // A call that found its connection but never reached Return still leaves a line, without a
  // status. After this body the members are destroyed in reverse order, so hold_ unlocks the mutex
  // before connection_ lets go of the connection that owns it.
  if (!logged_ && connection_) WriteLog(connection_->logPath, name_ + "(" + arguments_ + ")");
}

void Call::ApplyFault() {
  fault_ = printserver::FaultFor(connection_->server, name_);
  // The sleep runs while the connection's mutex is held, so other calls on the same connection
  // wait through it.
  if (fault_.sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault_.sleepMs));
}

bool Call::Attach(CadmoraServer* server) {
  if (server == nullptr) return false;
  // The record's frameworkData holds the connection's token. After Forget it is null, so no
  // connection is found.
  connection_ = Find(server->frameworkData);
  if (!connection_) return false;
  hold_ = std::unique_lock<std::mutex>(connection_->mutex);
  // Each attached call stores another copy of its name in the connection's storage, which lives
  // until the connection ends.
  server->lastFunction = connection_->storage.Text(name_);
  ApplyFault();
  return true;
}

Session* Call::AttachSession(CadmoraSessionHandle* handle, SessionKind kind) {
  if (handle == nullptr) return nullptr;
  connection_ = Find(handle->serverHandle);
  if (!connection_) return nullptr;
  hold_ = std::unique_lock<std::mutex>(connection_->mutex);
  auto it = connection_->sessions.find(handle->secureHandle);
  // A handle whose session was closed, or one of another kind, gives null. The knob is then not
  // applied, so the call's log line carries no fault.
  if (it == connection_->sessions.end() || it->second.kind != kind) {
    // The call is still logged against its server, but it has no session to work on.
    return nullptr;
  }
  ApplyFault();
  return &it->second;
}

Session& Call::OpenSession(CadmoraSessionHandle* handle, SessionKind kind) {
  // Ids start at 1 and only grow, so a closed session's id is never reused within a connection.
  // std::map keeps its nodes in place, so the returned reference stays valid until that session is
  // erased. This must follow a successful Attach, since connection_ is used unchecked.
  const int32_t id = connection_->nextSession++;
  Session& session = connection_->sessions[id];
  session.kind = kind;
  handle->secureHandle = id;
  handle->serverHandle = connection_->token;
  return session;
}

bool Call::CloseSession(CadmoraSessionHandle* handle) {
  return connection_->sessions.erase(handle->secureHandle) > 0;
}

int32_t Call::Return(int32_t status) {
  // Marks the call as logged, so the destructor writes no second line.
  logged_ = true;
  if (connection_) {
    WriteLog(connection_->logPath, name_ + "(" + arguments_ + ") = " + std::to_string(status) +
                                       (fault_.fail    ? " fault=fail"
                                        : fault_.empty ? " fault=empty"
                                                       : ""));
  }
  return status;
}

// ---- connecting ----

int32_t Connect(const char* host, int32_t mode, int32_t purpose, CadmoraServer* server) {
  // Settings are loaded first, so even a refused connect can be logged to the settings' log path.
  const printserver::Settings settings = printserver::LoadSettings(LibraryPath());
  const std::string args =
      Shown(host) + ", " + std::to_string(mode) + ", " + std::to_string(purpose);
  if (host == nullptr || server == nullptr) {
    WriteLog(settings.logPath, "ZUVM_connect(" + args + ") = -3");
    return kCadmoraInvalidArgument;
  }
  auto connection = std::make_shared<Connection>();
  connection->address = host;
  if (!printserver::LoadServer(settings.fixturesRoot, host, connection->server)) {
    WriteLog(settings.logPath, "ZUVM_connect(" + args + ") = -2 (no such server under '" +
                                   settings.fixturesRoot + "')");
    return kCadmoraNoServer;
  }
  // A log path in the settings wins. Otherwise the server's "log" member is used, with a relative
  // one resolved under the server folder: "calls.log" becomes the folder plus "/calls.log".
  connection->logPath = settings.logPath;
  if (connection->logPath.empty()) {
    const std::string log = Text(Member(connection->server.data, "log"));
    if (!log.empty())
      connection->logPath = log[0] == '/' ? log : connection->server.folder + "/" + log;
  }
  // The connect knob is read from the loaded server directly, since no Call exists yet. On failure
  // the record is left untouched and the new connection is dropped.
  const printserver::Fault fault = printserver::FaultFor(connection->server, "ZUVM_connect");
  if (fault.sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.sleepMs));
  if (fault.fail) {
    WriteLog(connection->logPath,
             "ZUVM_connect(" + args + ") = " + std::to_string(fault.status) + " fault=fail");
    return static_cast<int32_t>(fault.status);
  }
  // The record is zeroed only on success, and its texts point into the connection's storage.
  std::memset(server, 0, sizeof *server);
  server->hostName = connection->storage.Text(host);
  server->protocolVersion = mode;
  server->lastFunction = connection->storage.Text("ZUVM_connect");
  {
    std::lock_guard<std::mutex> lock(gLiveMutex);
    // The token is taken and published under the same lock, so two connects never get the same
    // one.
    connection->token = reinterpret_cast<void*>(++gLastToken);
    gLive[connection->token] = connection;
  }
  server->frameworkData = connection->token;
  WriteLog(connection->logPath, "ZUVM_connect(" + args + ") = 0");
  return kCadmoraOk;
}

int32_t EnableRealDriveNames(CadmoraSessionHandle* ft, int32_t enable) {
  Call call("ZUVM_enableRealFTDriveNames", std::to_string(enable));
  Session* session = call.AttachSession(ft, SessionKind::kFileTransfer);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  if (call.fault().fail) return call.Return(static_cast<int32_t>(call.fault().status));
  // Any nonzero value enables real drive names.
  session->realDriveNames = enable != 0;
  return call.Return(kCadmoraOk);
}

void Forget(CadmoraServer* server) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  // The server must not be null. Once frameworkData is null, later calls with this record find
  // nothing, while a call in progress keeps the connection through its own shared_ptr.
  gLive.erase(server->frameworkData);
  server->frameworkData = nullptr;
  server->hostName = nullptr;
  server->lastFunction = nullptr;
}

}  // namespace tavro::wrln

using tavro::wrln::Call;
using tavro::wrln::Member;

extern "C" {

WRLN_EXPORT int32_t INIT_setTimeout(CadmoraServer* server, int32_t seconds, int32_t) {
  Call call("INIT_setTimeout", std::to_string(seconds));
  if (!call.Attach(server)) return kCadmoraNotConnected;
  if (call.fault().fail) return call.Return(static_cast<int32_t>(call.fault().status));
  // The timeout is only recorded in the record.
  server->timeout = seconds;
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t INIT_disconnectFromServer(CadmoraServer* server, int32_t) {
  Call call("INIT_disconnectFromServer", "");
  if (!call.Attach(server)) return kCadmoraNotConnected;
  // The connection ends even when the knob makes the call report a failure: the sessions
  // and answers go with it.
  tavro::wrln::Forget(server);
  if (call.fault().fail) return call.Return(static_cast<int32_t>(call.fault().status));
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t SERVER_getSystemLocale4(CadmoraServer* server, char** locale, void** extra,
                                            int32_t* a, int32_t* b, int32_t* c, int32_t* d,
                                            int32_t) {
  Call call("SERVER_getSystemLocale4", "");
  // Outputs are cleared before attaching, so even a NotConnected answer leaves them null or 0. The
  // four counters are never set otherwise.
  if (locale) *locale = nullptr;
  if (extra) *extra = nullptr;
  for (int32_t* n : {a, b, c, d})
    if (n) *n = 0;
  if (!call.Attach(server)) return kCadmoraNotConnected;
  if (call.fault().fail) return call.Return(static_cast<int32_t>(call.fault().status));
  const tavro::wrln::Json* text = Member(call.data(), "locale");
  if (call.fault().empty || text == nullptr || !text->is_string())
    return call.Return(kCadmoraNoData);
  // A null locale pointer is allowed; the answer is then Ok with nothing written.
  if (locale) *locale = call.connection().storage.Text(text->get<std::string>());
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t SERVER_getInfo(CadmoraServer* server, CadmoraServerInfo** info, int32_t) {
  Call call("SERVER_getInfo", "");
  if (info) *info = nullptr;
  if (!call.Attach(server)) return kCadmoraNotConnected;
  if (info == nullptr) return call.Return(kCadmoraInvalidArgument);
  if (call.fault().fail) return call.Return(static_cast<int32_t>(call.fault().status));
  // The answer points at the connection's own info record, which each call refills and which stays
  // valid until the connection ends.
  auto& connection = call.connection();
  const tavro::wrln::Json& data = call.data();
  // Missing or non-string members become null rather than empty texts.
  auto text = [&](const tavro::wrln::Json* value) -> char* {
    return value && value->is_string() ? connection.storage.Text(value->get<std::string>())
                                       : nullptr;
  };
  const tavro::wrln::Json* items = Member(data, "info");
  connection.info.serverName = items ? text(Member(*items, "ServerName")) : nullptr;
  connection.info.serverVersion = items ? text(Member(*items, "ServerVersion")) : nullptr;
  connection.info.productName = text(Member(data, "product"));
  // An "empty" knob clears only the locale.
  connection.info.locale = call.fault().empty ? nullptr : text(Member(data, "locale"));
  *info = &connection.info;
  return call.Return(kCadmoraOk);
}

}  // extern "C"
