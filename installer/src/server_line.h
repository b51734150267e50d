// The names inside a server's attribute line (the SLP attribute list, or the line Bonjour or a
// typed address makes): the item tags that every reader of the line searches for, and the
// texts that end them.
#pragma once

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

}  // namespace tavro::installer::server_line
