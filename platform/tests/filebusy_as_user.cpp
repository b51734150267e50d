// The busy test as a program of an ordinary user runs it: "filebusy_as_user <pkexec> <tool>
// <file> rights|own" asks for rights through <pkexec> and prints "busy" or "free" as the
// test with those rights (rights) or the caller's own scan (own) answers, "refused" when no
// rights are granted.
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/filebusy.h"
#include "platform/privilege.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  namespace priv = tavro::privilege;
  priv::ScopedBackend backend(std::make_shared<priv::SystemBackend>(argv[1]));
  bool busy;
  if (std::strcmp(argv[4], "rights") == 0) {
    priv::Handle handle = priv::Acquire();
    if (handle == nullptr) {
      std::puts("refused");
      return 0;
    }
    busy = tavro::filebusy::IsFileBusyWithRights(handle, argv[2], argv[3]);
    priv::Release(handle);
  } else {
    busy = tavro::filebusy::IsFileBusy(argv[3]);
  }
  std::puts(busy ? "busy" : "free");
  return 0;
}
