// The presence tool: the simulated print servers of the fixture root made visible on the
// network, by SLP (service agents answering requests) and by Bonjour (avahi).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "presence/slp_responder.h"

namespace tavro::presence {

// The service type the servers announce by SLP, and their URL prefix.
inline constexpr char kServiceType[] = "service:printer.zuv";

// One fixture server with a "presence" entry in its server.json:
//   "presence": { "slp": true, "bonjour": true,
//                 "serverName": "...", "serviceName": "...", "hostName": "...",
//                 "product": "..." (default: the server's "product"),
//                 "items": { "x-zuv-SystemVersion": "...", ... } (the other x-zuv- items),
//                 "attributes": "..." (the whole SLP attribute list as sent, instead) }
struct PresenceServer {
  std::string address;  // the fixture folder's name, a dotted IPv4 address
  bool slp = false;
  bool bonjour = false;
  std::string serverName;
  std::string serviceName;
  std::string hostName;  // without ".local"
  std::string product;
  std::string attributes;  // the SLP attribute list
};

// Every server beneath `root` with a usable presence entry. A folder whose name is not a
// dotted IPv4 address, a server.json that does not parse or a presence entry of the wrong
// shape is left out with a line in `problems`.
std::vector<PresenceServer> LoadPresence(const std::string& root,
                                         std::vector<std::string>* problems);

// The SLP attribute list of a server built from its items, in the order the servers send
// them: SystemVersion, ServerName, ProductName ("(<product>)" in double quotes),
// ServerVersion, Devices, SerialNumber, IPv4, IPv6, MAC.
std::string AttributeList(const PresenceServer& server, const std::string& itemsJson);

// Answers of the servers (and of a directory agent at `agentAddress` when not empty):
// a service request for service:printer.zuv (or service:printer) in scope "default" gets
// one reply per SLP server not in the PRList (multicast) or from the server it was sent
// to (unicast); an attribute request for a server's URL gets its attribute list; the agent
// answers agent discovery with a DAAdvert and every unicast request with no URL and no
// attributes (an agent that holds no printer).
SlpResponder::Handler MakeHandler(std::vector<PresenceServer> servers, std::string agentAddress);

// The program: presence --fixtures DIR [--port N] [--group ADDR] [--interface ADDR]
//   [--da ADDR] [--log FILE] [--no-avahi]
// Loads the servers, answers SLP, publishes the Bonjour ones through avahi (the bus of
// DBUS_SYSTEM_BUS_ADDRESS), prints "ready <port>" on `out` and runs until SIGTERM or
// SIGINT. Exit status 0 after a signal, 2 for a wrong command line, 1 when the port or
// avahi cannot be had.
int RunPresence(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tavro::presence
