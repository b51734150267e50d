// The SLP half of a discovery pass: `slptool` (the SLP command-line tool as an in-process
// call), its result slots and callbacks, and the pass `discoverSLP` that adds the servers
// of the product sought to the server table.
//
// Entry point for the discovery run: fill an SlpPass with the run's state and hooks and
// call discoverSLP(pass) once per product (the SLP half of doDiscover:). The pass moves the
// bar within [start, mid], logs, notes network activity, honours the cancel flag and hands
// every matching reply to pass.addEntry (line ending ",S", flag kFoundBySlp, the product);
// it answers the number of entries added (the run adds it to sNumServersSLP).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/slp.h"

namespace tavro::installer {

inline constexpr int kMaxSlpServerNames = 1000;

// The result slots of slptool, process-wide as the tool has them: the URLs of the last
// service search (heap copies, null after the last; a new search frees the old list) and
// the first attribute list of the last attribute request (taken over by the caller, who
// frees it with free() and sets the slot back to null).
extern char* sServerNames[kMaxSlpServerNames + 1];
extern int sNumServerNames;
extern char* sFindAttrs;

// Where slptool's console lines go (standard output unless a test replaces it).
extern std::function<void(const std::string& line)> slptoolConsole;

// The SLP command-line tool as a call: argv[0] is skipped; options "-l"/"--lang" and
// "-s"/"--scopes" may precede the command. Issues one request on the session's handle
// (SlptoolSession), or else on a handle of its own:
//   {"slptool", "findsrvs", type [, filter, mode]}   answers sServerNames
//   {"slptool", "findattrs", URL [, attrIds, mode]}  answers &sFindAttrs
// Null filter or attrIds: none. mode "ignoreDAs" skips directory agents. Anything else,
// or a handle that cannot be opened, answers null. Console lines: "errorcode: %i" and
// "FindAttrs: errorcode %i " for failed requests.
char** slptool(int argc, const char* const* argv);

// One SLP handle for every slptool request without "-l" while the session lives (one
// discovery run, on its search thread): directory agents are looked for once per run
// instead of once per request. Without a session each request opens and closes a handle
// of its own.
class SlptoolSession {
 public:
  SlptoolSession();
  ~SlptoolSession();
  SlptoolSession(const SlptoolSession&) = delete;
  SlptoolSession& operator=(const SlptoolSession&) = delete;

 private:
  bool owns_ = false;  // a session inside another one leaves the outer handle alone
};

// The service-search callback: keeps up to 1000 URLs ("mySrvUrlCallback too many servers "
// for more); always goes on.
slp::SLPBoolean mySrvUrlCallback(slp::SLPHandle handle, const char* url, unsigned short lifetime,
                                 slp::SLPError error, void* cookie);
// The attribute callback: keeps the first reply of a request and stops it.
slp::SLPBoolean myAttrCallback(slp::SLPHandle handle, const char* attributes, slp::SLPError error,
                               void* cookie);

// What the pass reads of one attribute list (with ",S" appended).
struct SlpReplyItems {
  bool productItem = false;  // the reply holds (x-zuv-ProductName=
  bool productRead = false;  // ... as "(<product>)" closed by )"
  std::string product;
  bool addressItem = false;  // the reply holds x-zuv-IPv4=
  bool addressRead = false;  // ... closed by )
  std::string address;
};
// The product is the text between (x-zuv-ProductName="( and the next )" (so a product
// may hold parentheses); the address the text after x-zuv-IPv4= up to the next ).
SlpReplyItems ReadSlpReply(const std::string& line);

// One SLP pass and what it needs of the run.
struct SlpPass {
  std::string productSought;            // gProductSought
  double start = 0;                     // gDiscValueStart
  double end = 0;                       // gDiscValueEnd
  int numServersSLP = 0;                // sNumServersSLP before the pass (for the closing log line)
  std::function<void(double)> moveBar;  // smooth setter (transparency 0.8, redraw)
  std::function<void(const std::string&)> log;  // the installer's log
  std::function<void()> noteNetworkActivity;    // gNetActivityTime = now
  std::function<bool()> cancelled;              // gAbortImplicitly
  // Adds a table entry (the run bounds the table).
  std::function<void(std::string line, uint8_t flag, const std::string& product)> addEntry;
  // The tool (tests may script it).
  std::function<char**(int, const char* const*)> tool = slptool;
};

// The pass for pass.productSought; answers the number of entries added. Also sets the
// process's multicast time-outs to "1,1,10,100,1000" within 1000 ms once the service
// search is done (they stay so for every later request).
int discoverSLP(const SlpPass& pass);

}  // namespace tavro::installer
