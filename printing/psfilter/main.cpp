#include <cstdio>

#include "tavrocupsfilter.h"

int main(int argc, char** argv) {
  // Whole buffers go out in one write instead of a write per page.
  static char outputBuffer[1 << 17];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  return tavro::psfilter::RunTavroCupsFilter(argc, argv, stdin, stdout);
}
