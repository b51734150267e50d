// The keeper of a privileged run's time limit as a program of its own, so that it runs with
// the tool's rights beside the tool: "limitkeeper <limit in ms> <tool> [argument...]".
#include "platform/privilege.h"

int main(int argc, char** argv) { return tavro::privilege::LimitKeeperMain(argc, argv); }
