// TavroCFFilter's entry point: the whole filter lives in command_dispatch.
#include <clocale>

#include "command_dispatch.h"

int main(int argc, char* argv[]) {
  // The scheduler hands the job's language in LANG; the server-data document converts the
  // PPD path and address from the job's multibyte text with it.
  std::setlocale(LC_CTYPE, "");
  return RunCFFilter(argc, argv);
}
