// The installer's "-S" command lines of the uninstaller stand-in: installed drivers, their
// queues, and removing a product's driver.
#pragma once

#include <string>
#include <vector>

namespace tavro::uninstaller {

// Runs "-S <user> -getInstalledDrivers", "-S <user> -getInstalledPrinters" or
// "-S <user> -d <product>" (the user is taken as given, "\"$USER\"" included). A driver is
// a product PPD in the system PPD folder (one that names a print dialog extension):
// -getInstalledDrivers prints each *NickName on a line; -getInstalledPrinters prints, per
// *ShortNickName, "<short nickname>:<queue>,<queue>" with the CUPS queues whose PPD has it;
// -d removes every PPD whose file name is the product or whose *Product is that PPD's. When
// TAVRO_UNINSTALLER_CANNED names a file, the two reports print that file instead. Answers
// the exit status: 0 done, 1 a failure, 2 a command line it does not know.
int RunDriverForms(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace tavro::uninstaller
