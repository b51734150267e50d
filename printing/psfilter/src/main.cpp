/*
 * Runs the filter on standard input and output, with standard input left unbuffered.
 */
#include <cstdio>

#include "psfilter/tavrocupsfilter.h"

int main(int argc, char** argv) {
  tavro::psfilter::UnbufferInput(stdin);
  return tavro::psfilter::RunTavroCupsFilter(argc, argv, stdin, stdout);
}
