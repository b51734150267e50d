// The presence tool (see presence/presence.h).
#include <iostream>
#include <string>
#include <vector>

#include "presence/presence.h"

// Hands the arguments after the program name to RunPresence, with standard output and error as its
// streams.
int main(int argc, char** argv) {
  return tavro::presence::RunPresence(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                      std::cerr);
}
