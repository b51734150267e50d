// ZuvUpdateHelper: see update_helper.h.
#include <cstdlib>

#include "platform/paths.h"
#include "update_helper.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Passing std::getenv lets environment variables override the settings file beside the tool.
  auto settings = tavro::updatehelper::LoadSettings(tavro::paths::ExecutablePath(), std::getenv);
  return tavro::updatehelper::Run(args, settings);
}
