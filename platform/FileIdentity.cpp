/*
 * Asks the system which file lies behind a path, in a form that == can compare. Any failure, not
 * only a missing file, gives the default identity with exists false, so two failed lookups compare
 * equal.
 */
#include "platform/FileIdentity.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

FileIdentity fileIdentity(const QString& path) {
#ifdef Q_OS_WIN
  // Opening for no access at all reads the file's information without disturbing its users.
  HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION information;
  const bool read = ::GetFileInformationByHandle(handle, &information) != 0;
  ::CloseHandle(handle);
  if (!read) return {};
  // The index comes in two 32-bit halves: high 1 and low 5 give 0x100000005.
  return {true, information.dwVolumeSerialNumber,
          (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
#else
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) return {};
  return {true, static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino)};
#endif
}
