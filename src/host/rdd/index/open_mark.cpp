#include "host/rdd/index/open_mark.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/rdd/index/order_file.h"

namespace lk::rdd {

OpenMark::~OpenMark() {
  if (fd_ >= 0) ::close(fd_);  // closing the description drops its lock
}

void OpenMark::take(const std::string& path, off_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    throw IndexError(kErrOpen, path, std::string("cannot open index file: ") + std::strerror(err), err);
  }
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    throw IndexError(kErrLock, path, std::string("cannot mark the index file open: ") + std::strerror(err), err);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  offset_ = offset;
  path_ = path;
}

bool OpenMark::othersHold() const {
  if (fd_ < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset_;
  fl.l_len = 1;
  while (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    throw IndexError(kErrLock, path_, std::string("cannot test the index file's open mark: ") + std::strerror(err), err);
  }
  return fl.l_type != F_UNLCK;
}

}  // namespace lk::rdd
