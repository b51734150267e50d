/*
 * A folder object holds a path plus an open POSIX directory handle. The static members work on a
 * path given to them, while the others work on the stored path. Enumeration is split between
 * GetFirst and GetNext, and ReadMatching filters the entries by the kind that was asked for.
 */
#pragma once

#include <cstdint>
#include <dirent.h>
#include <vector>

#include "qrncore/qrnexport.h"
#include "qrncore/qrnresult.h"
#include "qrncore/qrnstring.h"

// Bit mask of the kinds an enumeration selects.
enum qrnDirChildType : std::int32_t { qrnDirFile = 1, qrnDirSubDir = 2 };

// POSIX mode bits.
typedef std::uint32_t qrnDirAttributes;

// A folder over the POSIX directory calls. Result codes: see qrnresult.h
// (63 success, 64 failure, 1 not a folder, 3/6 delete, 7 rename, 21/22 create).
class QRNCORE_API QRNDir {
 public:
  QRNDir();
  explicit QRNDir(const QRNString& path);
  ~QRNDir();

  // Copying is deleted because the object holds a DIR* handle, which a copy would share.
  QRNDir(const QRNDir&) = delete;
  QRNDir& operator=(const QRNDir&) = delete;

  static int Create(const QRNString& path);
  static int Rename(const QRNString& from, const QRNString& to);
  static bool IsExists(QRNString path);
  static int Delete(const QRNString& path);
  static int GetCWD(QRNString& out);
  static int IsCWD(QRNString& path, bool& isCurrent);

  int GetPath(QRNString& out) const;
  int GetDirName(QRNString& out) const;
  int HasFiles(bool& result);
  int HasSubDirs(bool& result);
  // GetFirst and GetNext are const yet move the enumeration forward, so they may change only the
  // mutable m_childType and m_handle.
  bool GetFirst(QRNString& out, qrnDirChildType type) const;
  bool GetNext(QRNString& out) const;
  // Because qrnDirChildType is a bit mask, a cast value of 3 sets both bits and selects files and
  // subfolders.
  unsigned int TraverseDir(const QRNString& path, std::vector<QRNString>& found,
                           qrnDirChildType type, bool recursive);
  int GetAllFiles(std::vector<QRNString>& files, unsigned int& count, bool recursive);
  int GetAllSubDirs(std::vector<QRNString>& dirs, unsigned int& count, bool recursive);
  int SetDirAttributes(qrnDirAttributes attributes, bool recursive);
  int GetDirAttributes(qrnDirAttributes& attributes) const;
  int GetRelativePath(const QRNString& target, QRNString& result) const;

 private:
  bool ReadMatching(QRNString& out) const;

  QRNString m_path;
  mutable qrnDirChildType m_childType;
  mutable DIR* m_handle;
};
