// A preload library for tests: makes the calls named by VELARIN_FAIL_CALLS fail with EIO for
// the files of the folder VELARIN_FAIL_FOLDER, as a network share, a full quota or a failing
// disk would make them fail. Calls: "fsync" (fsync and fdatasync of files in the folder),
// "foldersync" (those of the folder itself), "write" (writes to files in the folder).
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string pathOf(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

bool asked(const char* call) {
  const char* calls = std::getenv("VELARIN_FAIL_CALLS");
  return calls != nullptr && std::strstr(calls, call) != nullptr;
}

// Whether the call on fd is to fail: inside the folder ("fsync", "write"), or the folder itself.
bool fails(int fd, const char* call) {
  const char* folder = std::getenv("VELARIN_FAIL_FOLDER");
  if (folder == nullptr || *folder == '\0' || !asked(call)) return false;
  const std::string path = pathOf(fd);
  std::string prefix = folder;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (std::strcmp(call, "foldersync") == 0) return path == prefix;
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         path[prefix.size()] == '/';
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int syncWith(const char* name, int fd) {
  if (fails(fd, "fsync") || fails(fd, "foldersync")) {
    errno = EIO;
    return -1;
  }
  return next<int (*)(int)>(name)(fd);
}

}  // namespace

extern "C" {

int fsync(int fd) {
  return syncWith("fsync", fd);
}

int fdatasync(int fd) {
  return syncWith("fdatasync", fd);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (fails(fd, "write")) {
    errno = EIO;
    return -1;
  }
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

}  // extern "C"
