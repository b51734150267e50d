// The names inside a server's attribute line (the SLP attribute list, or the line Bonjour or a
// typed address makes): the item tags that every reader of the line searches for, and the
// texts that end them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavro::installer::server_line {

// "(x-zuv-ServerName=<name>)": the name runs up to the next kItemSeparator.
inline constexpr std::string_view kServerNameTag = "x-zuv-ServerName=";
inline constexpr std::string_view kServerNameItem = "(x-zuv-ServerName=";
// What follows a server name that is not the line's last item: the chosen server's identity
// is kServerNameItem, the name and this.
inline constexpr std::string_view kNextItem = "),(x-zuv-";
// The sort key begins at the upper-case server-name tag.
inline constexpr std::string_view kServerNameTagUpper = "X-ZUV-SERVERNAME";

// "(x-zuv-IPv4=<dotted address>)".
inline constexpr std::string_view kAddressTag = "x-zuv-IPv4=";

// "(x-zuv-ProductName="(<product>)")": the query loop takes the product between
// kProductStart and kProductEnd, the SLP pass between kProductStart and kProductQuoteEnd.
inline constexpr std::string_view kProductItem = "(x-zuv-ProductName=";
inline constexpr std::string_view kProductStart = "(x-zuv-ProductName=\"(";
inline constexpr std::string_view kProductEnd = ")\")";
inline constexpr std::string_view kProductQuoteEnd = ")\"";

// "(x-zuv-Devices=<kinds>)": must be present, closed by ")".
inline constexpr std::string_view kDevicesItem = "(x-zuv-Devices=";

// Between two items.
inline constexpr std::string_view kItemSeparator = "),(";

// The items a line made here (not by SLP) carries unknown.
inline constexpr std::string_view kSystemVersionUnknown = "(x-zuv-SystemVersion=?)";
inline constexpr std::string_view kServerVersionUnknown = "(x-zuv-ServerVersion=?)";
inline constexpr std::string_view kDevicesPrint = "(x-zuv-Devices=print)";
inline constexpr std::string_view kSerialNumberUnknown = "(x-zuv-SerialNumber=?)";
inline constexpr std::string_view kAddressItem = "(x-zuv-IPv4=";
inline constexpr std::string_view kIPv6Unknown = "(x-zuv-IPv6=?)";
inline constexpr std::string_view kMacUnknown = "(x-zuv-MAC=?)";

// The attribute line of a server that SLP did not describe (found by Bonjour, or a typed
// name or address): its name, its product when known (unset: no product item), its address,
// the devices "print" and every other item unknown, in SLP's order.
inline std::string MadeLine(std::string_view name, std::optional<std::string_view> product,
                            std::string_view ipv4) {
  std::string line;
  line.append(kSystemVersionUnknown).append(",").append(kServerNameItem).append(name).append(")");
  if (product) {
    line.append(",").append(kProductStart).append(*product).append(kProductEnd);
  }
  line.append(",").append(kServerVersionUnknown).append(",").append(kDevicesPrint);
  line.append(",").append(kSerialNumberUnknown).append(",").append(kAddressItem).append(ipv4);
  line.append("),").append(kIPv6Unknown).append(",").append(kMacUnknown);
  return line;
}

}  // namespace tavro::installer::server_line
