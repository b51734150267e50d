// The machine's identifier and the user's default web browser.
#pragma once

#include <string>

namespace tavro::machine_identity {

// <root>/etc/machine-id (32 hexadecimal digits) as an upper-case UUID text
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; empty when the file is missing or holds
// anything else.
std::string MachineUuid();

// The desktop's default web browser, from "xdg-settings get default-web-browser" without
// its ".desktop" ending ("firefox-esr.desktop" gives "firefox-esr"); empty when the tool is
// missing, fails or answers nothing.
std::string DefaultBrowserName();

}  // namespace tavro::machine_identity
