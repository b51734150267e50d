// The Tavro Driver Updater program: the application object with UpdaterWindow as its main
// window.
#include "application/updaterapp.h"
#include "application/updatertaskbaricon.h"
#include "mainwindow/updaterwindow.h"
#include "pipeline/cutleftovers.h"
#include "pipeline/workerthreads.h"

int main(int argc, char** argv) {
  tavro::application::SetUpdaterWindowFactory(CreateUpdaterWindow);
  tavro::application::SetWorkerThreadsWait(tavro::pipeline::WaitForWorkerThreadsToEnd);
  tavro::application::SetCutRunClearing([] { tavro::pipeline::ClearLeftoversOfCutRuns(); });
  return tavro::application::RunUpdaterApp(argc, argv);
}
