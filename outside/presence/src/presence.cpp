// The presence tool's fixtures, its SLP answers and its avahi publications.
#include "presence/presence.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "printserver/print_server_fixture.h"

namespace tavro::presence {
namespace {

using printserver::Json;

// True only for dotted IPv4 text that inet_pton accepts; fixture folder names and the --da address
// are checked with it.
bool IsIpv4(const std::string& text) {
  in_addr a;
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Lowercases a copy byte by byte; the cast to unsigned char keeps tolower defined for bytes above
// 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits on commas and keeps empty pieces, because the loop runs while start is at most the size:
// "a,,b" gives three pieces, "" gives one empty piece and "a," gives "a" and "".
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// True when any comma-separated scope equals "default" in any case, so "office,DEFAULT" matches
// but " default" with a leading blank does not; the handler answers nothing outside this scope.
bool InScopeDefault(const std::string& scopes) {
  for (const std::string& s : SplitList(scopes))
    if (Lower(s) == "default") return true;
  return false;
}

// The string stored at `key`, or `fallback` when the key is missing or holds a non-string such as
// a number or null.
std::string Text(const Json& object, const char* key, const std::string& fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Publishes the Bonjour servers through avahi on a poll thread of avahi's own.
class AvahiPublisher {
 public:
  // Stops avahi's poll thread first, then frees the client, which was created on that poll, and
  // frees the poll last.
  ~AvahiPublisher() {
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) avahi_client_free(client_);  // frees the groups as well
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  // Keeps only the Bonjour servers; with none it succeeds without touching avahi, and
  // WaitEstablished then returns true at once. AVAHI_CLIENT_NO_FAIL lets the client be created
  // even before the daemon is reachable, and publishing happens later in OnClient, once the client
  // reports running.
  bool Start(const std::vector<PresenceServer>& servers, std::ostream& err) {
    for (const PresenceServer& s : servers)
      if (s.bonjour) servers_.push_back(s);
    if (servers_.empty()) return true;
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return false;
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &OnClient,
                               this, &error);
    if (client_ == nullptr) {
      err << "presence: avahi client: " << avahi_strerror(error) << "\n";
      return false;
    }
    return avahi_threaded_poll_start(poll_) == 0;
  }

  // True once every group is established, false after `timeout` or a failure.
  bool WaitEstablished(std::chrono::milliseconds timeout) {
    // Polls every 20 ms the counters that avahi's thread updates; failure is checked before the
    // count, so a collision on one group makes the wait fail even when the other groups were
    // established.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (failed_) return false;
      if (established_ >= static_cast<int>(servers_.size())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  // Runs on avahi's poll thread; published_ keeps a client that reports running again from adding
  // a second set of groups.
  static void OnClient(AvahiClient* client, AvahiClientState state, void* self) {
    auto* p = static_cast<AvahiPublisher*>(self);
    if (state == AVAHI_CLIENT_S_RUNNING && !p->published_) p->Publish(client);
    if (state == AVAHI_CLIENT_FAILURE) p->failed_ = true;
  }

  // Each group that reaches ESTABLISHED adds one; there is one group per server, so a count equal
  // to the number of Bonjour servers means all of them are up.
  static void OnGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
    auto* p = static_cast<AvahiPublisher*>(self);
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) ++p->established_;
    if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE)
      p->failed_ = true;
  }

  // One entry group per server, holding an A record for its host and a _printer._tcp service on
  // port 515 at that host; the first failure sets failed_ and stops the loop, leaving later
  // servers unpublished.
  void Publish(AvahiClient* client) {
    published_ = true;
    for (const PresenceServer& s : servers_) {
      AvahiEntryGroup* group = avahi_entry_group_new(client, &OnGroup, this);
      if (group == nullptr) {
        failed_ = true;
        return;
      }
      // Every server gets a host record of its own address; only a named host is told in
      // adminurl (without one the installer shows the service name).
      std::string host = s.hostName;
      if (host.empty()) {
        host = "srv-" + s.address;
        std::replace(host.begin(), host.end(), '.', '-');
      }
      const std::string fqdn = host + ".local";
      AvahiAddress address;
      // The folder name, already checked as IPv4 by LoadPresence, becomes the A record's address.
      if (avahi_address_parse(s.address.c_str(), AVAHI_PROTO_INET, &address) == nullptr) {
        failed_ = true;
        return;
      }
      AvahiStringList* txt = nullptr;
      txt = avahi_string_list_add(txt, ("product=(" + s.product + ")").c_str());
      if (!s.hostName.empty())
        txt = avahi_string_list_add(txt, ("adminurl=http://" + fqdn + "./").c_str());
      // The && chain stops at the first failing call, so the group is committed only when both
      // records were added; the string list is freed on every path.
      const bool ok =
          avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                        AVAHI_PUBLISH_NO_REVERSE, fqdn.c_str(), &address) == 0 &&
          avahi_entry_group_add_service_strlst(
              group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
              s.serviceName.c_str(), "_printer._tcp", nullptr, fqdn.c_str(), 515, txt) == 0 &&
          avahi_entry_group_commit(group) == 0;
      avahi_string_list_free(txt);
      if (!ok) failed_ = true;
    }
  }

  std::vector<PresenceServer> servers_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool published_ = false;
  // Written on avahi's thread and read by WaitEstablished on the caller's thread, hence atomic, as
  // is failed_.
  std::atomic<int> established_{0};
  std::atomic<bool> failed_{false};
};

}  // namespace

// Builds nine attributes in a fixed order. The server name, product and IPv4 come from `server`,
// and the other six come from `itemsJson`, with "?" (or "print" for Devices) when an item is
// missing or not a string. Text that does not parse as a JSON object counts as no items.
std::string AttributeList(const PresenceServer& server, const std::string& itemsJson) {
  Json items = Json::parse(itemsJson, nullptr, false);
  if (!items.is_object()) items = Json::object();
  auto item = [&](const char* tag, const std::string& fallback) {
    return "(" + std::string(tag) + "=" + Text(items, tag, fallback) + ")";
  };
  return item("x-zuv-SystemVersion", "?") + "," + "(x-zuv-ServerName=" + server.serverName + ")," +
         "(x-zuv-ProductName=\"(" + server.product + ")\")," + item("x-zuv-ServerVersion", "?") +
         "," + item("x-zuv-Devices", "print") + "," + item("x-zuv-SerialNumber", "?") + "," +
         "(x-zuv-IPv4=" + server.address + ")," + item("x-zuv-IPv6", "?") + "," +
         item("x-zuv-MAC", "?");
}

// Reads every folder under `root`, sorted by name so the servers come out in a stable order. A
// folder without "presence" is skipped silently. An unreadable server.json, a presence that is not
// an object, or a folder name that is not IPv4 each add one problem, as does a missing root.
std::vector<PresenceServer> LoadPresence(const std::string& root,
                                         std::vector<std::string>* problems) {
  std::vector<PresenceServer> out;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(root.c_str())) {
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  } else {
    problems->push_back("no fixture folder " + root);
    return out;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!printserver::IsSafeServerName(name)) continue;
    printserver::Server server;
    if (!printserver::LoadServer(root, name, server)) {
      problems->push_back(name + ": no readable server.json");
      continue;
    }
    auto p = server.data.find("presence");
    if (p == server.data.end()) continue;
    if (!p->is_object()) {
      problems->push_back(name + ": \"presence\" is not an object");
      continue;
    }
    if (!IsIpv4(name)) {
      problems->push_back(name + ": the folder name is not an IPv4 address");
      continue;
    }
    PresenceServer s;
    s.address = name;
    // Missing flags mean off. serverName falls back to hostName and then to the address,
    // serviceName falls back to serverName, and product falls back to the fixture's top-level
    // product.
    s.slp = p->value("slp", false);
    s.bonjour = p->value("bonjour", false);
    s.hostName = Text(*p, "hostName", "");
    s.serverName = Text(*p, "serverName", s.hostName.empty() ? name : s.hostName);
    s.serviceName = Text(*p, "serviceName", s.serverName);
    s.product = Text(*p, "product", Text(server.data, "product", ""));
    auto items = p->find("items");
    // An "attributes" string in the fixture is sent as is; otherwise the list is built from
    // "items". AttributeList reads the address, server name and product, so these must be set
    // before this line.
    s.attributes = Text(*p, "attributes",
                        AttributeList(s, items != p->end() ? items->dump() : std::string("{}")));
    out.push_back(std::move(s));
  }
  return out;
}

// Returns the per-request handler. boot is taken once, so every DAAdvert it sends carries the same
// boot timestamp. Unparsed datagrams and messages other than SrvRqst and AttrRqst get no answer.
SlpResponder::Handler MakeHandler(std::vector<PresenceServer> servers, std::string agentAddress) {
  const uint32_t boot = static_cast<uint32_t>(std::time(nullptr));
  return [servers = std::move(servers), agentAddress, boot](const Received& r) {
    std::vector<Answer> answers;
    if (!r.parsed) return answers;
    const slp::Message& m = r.message;
    // A request sent to the agent's own address is answered as the agent, never as a printer.
    const bool toAgent = !agentAddress.empty() && r.to == agentAddress;
    if (const auto* rqst = std::get_if<slp::SrvRqst>(&m.body)) {
      if (!InScopeDefault(rqst->scopes)) return answers;
      const std::string type = Lower(rqst->serviceType);
      // Agent discovery is answered only when an agent is configured and not already in the
      // PRList, always from the agent address, whatever address the request came to.
      if (type == "service:directory-agent") {
        if (!agentAddress.empty() && !InPrList(m, agentAddress)) {
          slp::DAAdvert advert;
          advert.bootTimestamp = boot;
          advert.url = "service:directory-agent://" + agentAddress;
          advert.scopes = "DEFAULT";
          answers.push_back({agentAddress, ReplyBytes(m, advert)});
        }
        return answers;
      }
      if (toAgent) {  // the agent holds no printer
        answers.push_back({agentAddress, ReplyBytes(m, slp::SrvRply())});
        return answers;
      }
      // Only the printer type itself or the abstract service:printer is answered, compared after
      // lowering the request's type, so "SERVICE:PRINTER" matches.
      if (type != kServiceType && type != "service:printer") return answers;
      for (const PresenceServer& s : servers) {
        if (!s.slp || InPrList(m, s.address)) continue;
        if (!m.header.requestMulticast && r.to != s.address) continue;
        slp::SrvRply reply;
        reply.urls.push_back({0, 0xFFFF, std::string(kServiceType) + "://" + s.address, {}});
        answers.push_back({s.address, ReplyBytes(m, reply)});
      }
    } else if (const auto* rqst = std::get_if<slp::AttrRqst>(&m.body)) {
      if (!InScopeDefault(rqst->scopes)) return answers;
      if (toAgent) {
        answers.push_back({agentAddress, ReplyBytes(m, slp::AttrRply())});
        return answers;
      }
      for (const PresenceServer& s : servers) {
        if (!s.slp || InPrList(m, s.address)) continue;
        if (!m.header.requestMulticast && r.to != s.address) continue;
        const std::string url = std::string(kServiceType) + "://" + s.address;
        // The URL may be this server's own URL or the bare service type; the bare type is answered
        // by every SLP server that passed the checks above.
        if (Lower(rqst->url) != url && Lower(rqst->url) != kServiceType) continue;
        slp::AttrRply reply;
        reply.attributes = s.attributes;
        answers.push_back({s.address, ReplyBytes(m, reply)});
      }
    }
    return answers;
  };
}

// Parses the flags, loads the fixtures and starts the SLP responder and, unless --no-avahi, the
// Bonjour publications. It then prints one line per server and a ready line with the bound port,
// and blocks until SIGTERM or SIGINT. Returns 2 on bad arguments, 1 when the responder or avahi
// fails, and 0 after a signal.
int RunPresence(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string fixtures;
  std::string agent;
  ResponderOptions options;
  bool avahi = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A flag that needs a value but comes last falls to the usage branch, so "--fixtures" alone
    // returns 2.
    const bool hasValue = i + 1 < args.size();
    if (a == "--no-avahi") {
      avahi = false;
    } else if (hasValue && a == "--fixtures") {
      fixtures = args[++i];
    } else if (hasValue && a == "--port") {
      const std::string v = args[++i];
      // Digits only, at most five, checked before stoi so stoi cannot throw. "-1" fails the digit
      // test; "65536" passes the length test and is refused by the range check. "0" is accepted
      // and asks for any free port.
      if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(v) > 65535) {
        err << "presence: not a port: " << v << "\n";
        return 2;
      }
      options.port = static_cast<uint16_t>(std::stoi(v));
    } else if (hasValue && a == "--group") {
      options.group = args[++i];
    } else if (hasValue && a == "--interface") {
      options.interfaceAddress = args[++i];
    } else if (hasValue && a == "--da") {
      agent = args[++i];
    } else if (hasValue && a == "--log") {
      options.logPath = args[++i];
    } else {
      err << "usage: presence --fixtures DIR [--port N] [--group ADDR] [--interface ADDR] "
             "[--da ADDR] [--log FILE] [--no-avahi]\n";
      return 2;
    }
  }
  // Without --fixtures, the fixtures root from the printserver settings is used.
  if (fixtures.empty()) fixtures = printserver::LoadSettings("").fixturesRoot;
  if (fixtures.empty() || (!agent.empty() && !IsIpv4(agent))) {
    err << "presence: no fixture folder, or a directory agent that is not an IPv4 address\n";
    return 2;
  }
  std::vector<std::string> problems;
  std::vector<PresenceServer> servers = LoadPresence(fixtures, &problems);
  // Problems are reported but do not stop the tool; it runs with whatever servers loaded, even
  // none.
  for (const std::string& p : problems) err << "presence: skipped " << p << "\n";

  // The signals are taken by sigwait below; every thread started from here on keeps them
  // blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before the responder and avahi threads start, since new threads inherit the mask; a
  // stop signal therefore stays pending for sigwait instead of taking its default action in
  // another thread.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  SlpResponder responder;
  if (!responder.Start(options, MakeHandler(servers, agent))) {
    err << "presence: " << responder.error() << "\n";
    return 1;
  }
  AvahiPublisher publisher;
  if (avahi) {
    // Waits up to 15 seconds for every group to be established before announcing ready.
    if (!publisher.Start(servers, err) || !publisher.WaitEstablished(std::chrono::seconds(15))) {
      err << "presence: the Bonjour publications failed\n";
      return 1;
    }
  }
  for (const PresenceServer& s : servers)
    out << "server " << s.address << (s.slp ? " slp" : "") << (s.bonjour && avahi ? " bonjour" : "")
        << "\n";
  // Flushed by endl so the line leaves at once; it comes only after the responder is listening
  // and, with avahi, after the publications are established.
  out << "ready " << responder.port() << std::endl;
  int signal = 0;
  // Returns 0 once a signal is taken; the responder and publisher are then torn down by their
  // destructors.
  sigwait(&stopSignals, &signal);
  return 0;
}

}  // namespace tavro::presence
