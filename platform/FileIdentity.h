#pragma once
// Which file a path names at a moment: the device and the file's number on it (inode; on
// Windows the volume serial number and the file index). A file replaced under the same path
// (copied over by rename, restored from a backup) has another identity.
#include <QString>
#include <compare>
#include <cstdint>

struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t file = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at path (a symbolic link counts by its target); `exists` is false
// when there is no such file.
FileIdentity fileIdentity(const QString& path);
