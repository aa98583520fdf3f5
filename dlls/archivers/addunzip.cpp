// The unzip interface: addUNZIP_* settings and addUNZIP() over libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archivers.h"
#include "common.h"
#include "job_state.h"

namespace {

using namespace lk::archivers;

// Extracts the wanted entries of a zip archive below a target folder, using settings that the
// exported setters gather in one process-wide job. The run call hands them to unzip, which takes
// the entries in archive order, filters each by name, splits the name into checked parts, opens
// the folders one descriptor at a time and streams the data into a temporary file. A name or link
// that could lead outside is remembered as the result while the loop goes on. Damage, a password
// error or a failed write ends the job at once, and files extracted before that stay.
struct Settings {
  std::string archive;
  std::string target = ".";
  std::vector<std::string> include;
  bool restoreStructure = true;
  bool overwrite = false;
  std::string password;
};

JobState<Settings> gJob;

// An entry's name as folder parts below the target; std::nullopt when it would
// leave the target (absolute, a drive, "..").
std::optional<std::vector<std::string>> safeParts(std::string name) {
  // Done before any check, so "a\..\b" is refused just like "a/../b".
  for (char& c : name)
    if (c == '\\') c = '/';
  if (!name.empty() && name[0] == '/') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= lets an empty last part through to the end test. "a//./b/" gives "a" and "b"; "" and
  // "./" give an empty list, which the caller must handle.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    std::string p = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (p == "..") return std::nullopt;
    if (!p.empty() && p != ".") parts.push_back(p);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Owns one descriptor, -1 meaning none. It must not be copied, since both copies would close the
// same number; ownership is given up by setting fd to -1.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void reset(int f) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

// Walks (creating) the folders below the target without following a link; the
// innermost folder's descriptor, or -1 with the reason in `code`.
int openFolders(int target, const std::vector<std::string>& folders, int& code) {
  Fd dir;
  // Works on a duplicate, so closing each level never closes the caller's target. With no folders
  // the duplicate itself is the result, so the caller owns what it gets in either case.
  dir.reset(::fcntl(target, F_DUPFD_CLOEXEC, 0));
  for (const std::string& f : folders) {
    // EEXIST is normal, as an earlier entry may have made the folder. Whether it really is a
    // folder is settled by the open below.
    if (::mkdirat(dir.fd, f.c_str(), 0777) != 0 && errno != EEXIST) {
      code = LK_AZ_CANNOT_WRITE;
      return -1;
    }
    // O_NOFOLLOW covers only the last component of a path, which is why the parts are opened one
    // by one and not as a joined path.
    int next = ::openat(dir.fd, f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // A link (or a file) in the way: going on could leave the target.
      code = errno == ELOOP || errno == ENOTDIR ? LK_AZ_UNSAFE_NAME : LK_AZ_CANNOT_WRITE;
      return -1;
    }
    dir.reset(next);
  }
  int fd = dir.fd;
  // Keeps the destructor from closing the descriptor being returned.
  dir.fd = -1;
  return fd;
}

int dataError(archive_entry* e) { return archive_entry_is_encrypted(e) ? LK_AZ_PASSWORD : LK_AZ_DAMAGED; }

int headerError(archive* a) {
  const char* msg = archive_error_string(a);
  // The first letters are left out so that "Passphrase" and "passphrase", "Encrypted" and
  // "encrypted" all match.
  if (msg && (std::strstr(msg, "assphrase") || std::strstr(msg, "ncrypt"))) return LK_AZ_PASSWORD;
  if (archive_errno(a) == ENOENT) return LK_AZ_CANNOT_OPEN;
  return LK_AZ_DAMAGED;
}

// Writes one file entry into `dir` under `name`: a temporary name first, renamed once whole.
int writeFile(archive* a, archive_entry* e, int dir, const std::string& name, bool overwrite) {
  struct stat st;
  // A link under this name counts as existing and is not followed. With overwrite on, the rename
  // replaces the link itself, not the file it points to.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return LK_AZ_CANNOT_WRITE;
    if (!overwrite) {
      gJob.warn(LK_AZ_WARN_EXISTS);
      archive_read_data_skip(a);
      return LK_AZ_OK;
    }
  }
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  // Set-id and sticky bits are dropped; an entry with no permission bits gets 0644.
  mode_t mode = archive_entry_perm(e) & 0777;
  if (!mode) mode = 0644;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = ".lkunzip." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // O_EXCL makes the name ours alone; a taken name leads to another attempt with the next
    // counter value.
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | 0200);
    if (fd < 0 && errno != EEXIST) return LK_AZ_CANNOT_WRITE;
  }
  if (fd < 0) return LK_AZ_CANNOT_WRITE;
  int result = LK_AZ_OK;
  char buf[65536];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      result = dataError(e);
      break;
    }
    // write may take fewer bytes than asked, so the rest is offered again. A break here leaves
    // only this inner loop; the test after it ends the outer one.
    for (la_ssize_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        result = LK_AZ_CANNOT_WRITE;
        break;
      }
      done += w;
    }
    if (result) break;
  }
  // Set after the last write, which would otherwise move the time again. The access time is left
  // alone.
  if (result == LK_AZ_OK && archive_entry_mtime_is_set(e)) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = archive_entry_mtime(e);
    times[1].tv_nsec = archive_entry_mtime_nsec(e);
    ::futimens(fd, times);
  }
  // An entry of mode 0444 is created with 0644 at most and made read-only here, once its data is
  // in.
  if (result == LK_AZ_OK && (mode & 0200) == 0) ::fchmod(fd, mode);
  // close can report a delayed write error, so it is checked before the rename makes the file
  // visible.
  if (::close(fd) != 0 && result == LK_AZ_OK) result = LK_AZ_CANNOT_WRITE;
  if (result == LK_AZ_OK && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) result = LK_AZ_CANNOT_WRITE;
  if (result != LK_AZ_OK) ::unlinkat(dir, temp.c_str(), 0);
  return result;
}

bool wanted(const Settings& s, const std::string& name) {
  if (s.include.empty()) return true;
  // The last part is tried too, so "a.txt" also finds "docs/a.txt".
  for (const std::string& p : s.include)
    if (matches(p, name) || matches(p, baseName(name))) return true;
  return false;
}

int unzip(const Settings& s) {
  if (s.archive.empty()) return LK_AZ_NO_ARCHIVE;
  struct stat ast;
  if (::stat(s.archive.c_str(), &ast) != 0 || !S_ISREG(ast.st_mode)) return LK_AZ_CANNOT_OPEN;
  archive* a = archive_read_new();
  if (!a) return LK_AZ_CANNOT_OPEN;
  struct Free {
    archive* a;
    ~Free() { archive_read_free(a); }
  } release{a};
  archive_read_support_format_zip(a);
  if (!s.password.empty()) archive_read_add_passphrase(a, s.password.c_str());
  if (archive_read_open_filename(a, s.archive.c_str(), 65536) != ARCHIVE_OK) return headerError(a);
  // Made only after the archive has opened, so a missing archive leaves no new folder behind.
  if (!makeFolders(s.target)) return LK_AZ_CANNOT_WRITE;
  Fd target;
  target.reset(::open(s.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (target.fd < 0) return LK_AZ_CANNOT_WRITE;

  int result = LK_AZ_OK;
  archive_entry* e;
  for (;;) {
    int h = archive_read_next_header(a, &e);
    if (h == ARCHIVE_EOF) break;
    // Codes fall as severity grows: entries with mere warnings are still extracted, worse ones end
    // the job.
    if (h < ARCHIVE_WARN) return headerError(a);
    const char* u = archive_entry_pathname_utf8(e);
    const char* raw = archive_entry_pathname(e);
    std::string name = u ? u : raw ? raw : "";
    if (!wanted(s, name)) continue;
    mode_t type = archive_entry_filetype(e);
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(e)) {
      gJob.warn(LK_AZ_WARN_SKIPPED);
      continue;
    }
    auto parts = safeParts(name);
    if (!parts) {
      // Only the first such error is kept, and later entries are still extracted.
      if (!result) result = LK_AZ_UNSAFE_NAME;
      continue;
    }
    if (parts->empty()) {
      gJob.warn(LK_AZ_WARN_SKIPPED);  // no name to write it under
      continue;
    }
    if (type == AE_IFDIR) {
      if (!s.restoreStructure) continue;
      int code = LK_AZ_OK;
      int fd = openFolders(target.fd, *parts, code);
      if (fd < 0) {
        if (code == LK_AZ_UNSAFE_NAME) {
          if (!result) result = code;
          continue;
        }
        return code;
      }
      ::close(fd);
      continue;
    }
    std::vector<std::string> folders;
    // "a/b/c.txt" gives the folders "a" and "b". Without structure the list stays empty, so
    // entries sharing a last part meet in the target and the overwrite setting decides between
    // them.
    if (s.restoreStructure) folders.assign(parts->begin(), parts->end() - 1);
    int code = LK_AZ_OK;
    Fd dir;
    dir.reset(openFolders(target.fd, folders, code));
    if (dir.fd < 0) {
      if (code == LK_AZ_UNSAFE_NAME) {
        if (!result) result = code;
        continue;
      }
      return code;
    }
    code = writeFile(a, e, dir.fd, parts->back(), s.overwrite);
    if (code != LK_AZ_OK) return code;
  }
  return result;
}

}  // namespace

#define LK_EXPORT extern "C" __attribute__((visibility("default")))

LK_EXPORT int addUNZIP_Initialise(void) { return gJob.initialise(); }
LK_EXPORT int addUNZIP_ArchiveName(const char* path) { return gJob.setText(&Settings::archive, path, true); }
LK_EXPORT int addUNZIP_ExtractTo(const char* folder) { return gJob.setText(&Settings::target, folder, true); }
LK_EXPORT int addUNZIP_Decrypt(const char* password) { return gJob.setText(&Settings::password, password, false); }
LK_EXPORT int addUNZIP_Include(const char* pattern) { return gJob.addText(&Settings::include, pattern); }
LK_EXPORT int addUNZIP_RestoreStructure(int on) { return gJob.setFlag(&Settings::restoreStructure, on); }
LK_EXPORT int addUNZIP_Overwrite(int on) { return gJob.setFlag(&Settings::overwrite, on); }
// Window handles are accepted and ignored.
LK_EXPORT int addUNZIP_SetParentWindowHandle(int) { return LK_AZ_OK; }
LK_EXPORT int addUNZIP_SetWindowHandle(int) { return LK_AZ_OK; }
LK_EXPORT int addUNZIP(void) { return gJob.run(unzip); }
LK_EXPORT int addUNZIP_GetLastError(void) { return gJob.lastError(); }
LK_EXPORT int addUNZIP_GetLastWarning(void) { return gJob.lastWarning(); }
