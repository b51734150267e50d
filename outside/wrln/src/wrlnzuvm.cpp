// Stand-in of the framework wrlnzuvm: the connect call and the file-transfer switch that the
// installer calls here (the connection core of wrlncore does the work).
#include "wrln_core.h"

extern "C" {

WRLN_EXPORT int32_t ZUVM_connect(const char* host, int32_t mode, int32_t purpose,
                                 CadmoraServer* server, int32_t) {
  return tavro::wrln::Connect(host, mode, purpose, server);
}

WRLN_EXPORT int32_t ZUVM_enableRealFTDriveNames(CadmoraSessionHandle* ft, int32_t enable, int32_t) {
  return tavro::wrln::EnableRealDriveNames(ft, enable);
}

}  // extern "C"
