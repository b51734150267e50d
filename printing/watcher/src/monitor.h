// The watcher object of tavrod: counting the queues, the installed-printers plist and the
// refresh of every queue of the maker's driver.
#pragma once

#include <set>
#include <string>

#include "watcher/tavrod.h"

namespace tavro::watcher {

class monitor {
 public:
  explicit monitor(const WatcherEnvironment& env);

  int delayFileOverride() const;
  int numberOfPrinters();
  int numberOfPrintersEx();
  bool createPrinterListFile() const;
  bool deletePrinterListFile() const;
  void initializeUpdate();
  void initializeBidiUpdate();

  // One queue of a refresh; false when the whole refresh is to stop at it.
  bool RefreshQueue(const std::string& queue);

  std::string ipOfPrinterWithName(const std::string& queue);
  // 1: names a PPD, 0: no link (the refresh stops), -1: a target that does not fit.
  int getQueuePPDName(const std::string& path);
  // Whether the PPD is the maker's; `fits` false when its extension line does not fit.
  bool checkIfZUVPPD(const std::string& path, bool* fits);
  bool copySessionPPD();
  // Whether both PPDs read as plain files with the same "*PCFileName" line.
  bool ComparePPD(const std::string& a, const std::string& b) const;
  // Runs tavrobidi and waits for it; true when its query ended whole (QueryEndedWhole).
  bool launchTavroBIDIProcess();
  bool overwriteBiDiDataFile();

  const std::set<std::string>& queues() const { return setPrintQueue_; }
  const std::string& installPath() const { return PDEinstallPath; }

  // The fields under the names the system gives them.
  std::string PDEinstallPath;
  std::string queuePPDName;
  std::string sessionQueueName;
  std::string sessionPPDPath;
  std::string ipOfPrinter;
  std::string sessionPPDCopyPath;
  std::string duplicateBiDiFilePath;
  std::string actualBiDiFilePath;
  std::string ppdOpenFilePath;

 private:
  // Ends the program when a signal has come (every wait of tavrod watches for it).
  void ExitIfSignalled() const;

  const WatcherEnvironment& env_;
  std::string ownFolder_;  // resolved
  std::set<std::string> setPrintQueue_;
};

// "TAVROD:..." lines to the system log, echoed on standard error.
void LogLine(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tavro::watcher
