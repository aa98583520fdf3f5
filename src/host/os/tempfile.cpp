/*
 * Picks the temporary folder from the environment and makes an empty, already closed file there;
 * the caller gets only its name and has to remove it.
 */
#include "host/os/tempfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/os/file.h"
#include "host/os/path.h"

namespace lk::os {

std::string systemTempFolder() {
  for (const char* var : {"TMP", "TEMP", "TMPDIR"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    auto p = posixPath(v, CodePage::Utf8);
    struct stat st;
    if (p && ::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      while (p->size() > 1 && p->back() == '/') p->pop_back();
      return *p;
    }
  }
  return "/tmp";
}

std::string createUniqueTempFile() {
  std::string folder = systemTempFolder();
  // The 4 given to mkstemps is the length of ".tmp"; the six X before it are replaced inside name
  // itself.
  std::string name = folder + (folder == "/" ? "" : "/") + "lkXXXXXX.tmp";
  // mkstemps opens with O_EXCL and mode 0600, drawing again while the name is taken.
  int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) throw FileError(FileError::Op::Create, errno, folder);
  ::close(fd);
  return name;
}

}  // namespace lk::os
