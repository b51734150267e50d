// The busy test as a program of its own, so that the rollback can run it with the rights
// it holds and see the processes of every user: "filebusy <file>" ends with status 0 when
// some process has the file open or mapped, 1 when none has.
#include "platform/filebusy.h"

int main(int argc, char** argv) { return tavro::filebusy::FileBusyToolMain(argc, argv); }
