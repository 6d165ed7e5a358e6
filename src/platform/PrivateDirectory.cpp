/*
 * Makes a freshly named directory, creates new files in it and deletes both again. The two
 * platform sections supply the same helpers, so the class needs no platform branches. An empty
 * m_strPath stands for "no directory": WriteFile then refuses, and Remove has nothing to delete.
 */
#include "platform/PrivateDirectory.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>

#include <random>
#else
#include <unistd.h>

#include <cstdlib>
#endif

namespace zemrix {
namespace {

#ifdef _WIN32
// The user's temporary folder is the user's own; a fresh name under it, made
// by the first that asks, is this process's.
std::string MakeDirectory(const std::string& parent, const std::string& prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    const std::string path = parent + "/" + prefix + "-" + name;
    // _mkdir fails on a name that exists, so success means this call made the directory; a failure
    // tries another number.
    if (_mkdir(path.c_str()) == 0) return path;
  }
  return "";
}

int CreateOwnFile(const std::string& path) {
  return _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int WriteAll(int fd, const char* data, size_t size) { return _write(fd, data, static_cast<unsigned>(size)); }
int CloseFile(int fd) { return _close(fd); }
int RemoveDir(const std::string& path) { return _rmdir(path.c_str()); }
#else
std::string MakeDirectory(const std::string& parent, const std::string& prefix) {
  // mkdtemp overwrites the six X in place, so it needs this local, writable copy.
  std::string path = parent + "/" + prefix + "-XXXXXX";
  return mkdtemp(&path[0]) != nullptr ? path : "";  // mode 0700
}

int CreateOwnFile(const std::string& path) {
  return open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

// write may take only part of the data, so the rest is offered again from `done`.
int WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

int CloseFile(int fd) { return close(fd); }
int RemoveDir(const std::string& path) { return rmdir(path.c_str()); }
#endif

}  // namespace

PrivateDirectory::PrivateDirectory(const std::string& parent, const std::string& prefix)
    : m_strPath(MakeDirectory(parent, prefix)) {}

PrivateDirectory::~PrivateDirectory() { Remove(); }

std::string PrivateDirectory::WriteFile(const std::string& name, const std::string& content) {
  if (m_strPath.empty()) return "";
  const std::string path = m_strPath + "/" + name;
  const int fd = CreateOwnFile(path);
  if (fd < 0) return "";
  // Listed before the write, so that Remove also deletes a file left incomplete by a failed one.
  m_files.push_back(path);
  const bool written = WriteAll(fd, content.data(), content.size()) == static_cast<int>(content.size());
  // CloseFile stands first so that the descriptor is closed even when the write failed.
  return CloseFile(fd) == 0 && written ? path : "";
}

void PrivateDirectory::Remove() {
  // The files go first, because a directory must be empty to be removed.
  for (const std::string& file : m_files) std::remove(file.c_str());
  m_files.clear();
  if (!m_strPath.empty()) RemoveDir(m_strPath);
  m_strPath.clear();
}

}  // namespace zemrix
