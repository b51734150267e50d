// Result codes shared by every module of libqrncore. Callers across the
// library boundary compare against the numbers, so they must never change.
#pragma once

enum QRNResultCode : int {
  QRN_SUCCESS = 63,              // the call did what it was asked
  QRN_INVALID = 64,              // invalid or refused request, or a failed system call
  QRN_FILTERED = 57,             // logger: line filtered out
  QRN_NOT_REGISTERED = 58,       // logger: calling thread never registered
  QRN_THREAD_START_FAILED = 51,  // a worker thread cannot be started
  QRN_CONFIG_PARSE_FAILED = 59,  // configuration file cannot be parsed

  // Folder operations (QRNDir).
  QRN_DIR_NOT_FOUND = 1,        // not an existing folder
  QRN_DIR_READ_ONLY_FS = 3,     // cannot remove: read-only file system
  QRN_DIR_DELETE_FAILED = 6,    // cannot remove for another reason
  QRN_DIR_RENAME_FAILED = 7,    // rename refused by the system
  QRN_DIR_ALREADY_EXISTS = 21,  // cannot create: the name exists
  QRN_DIR_CREATE_FAILED = 22    // cannot create for another reason
};
