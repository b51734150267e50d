// The keeper of a run with rights as a program of its own, so that it runs with the tool's
// rights beside the tool: "rightskeeper <limit in ms> <tool> [argument...]"; and, for an
// administrator who is not root, the taker of root's locks: "rightskeeper --driver-guard
// <system root>", "rightskeeper --queue-lock <system root> <wait in ms>".
#include "platform/privilege.h"

int main(int argc, char** argv) { return tavro::privilege::RightsKeeperMain(argc, argv); }
