// The Tavro Driver Updater program: the application object with UpdaterWindow as its main
// window.
#include "application/updaterapp.h"
#include "application/updatertaskbaricon.h"
#include "mainwindow/updaterwindow.h"

int main(int argc, char** argv) {
  tavro::application::SetUpdaterWindowFactory(CreateUpdaterWindow);
  return tavro::application::RunUpdaterApp(argc, argv);
}
