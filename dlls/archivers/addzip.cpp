// The zip interface: addZIP_* settings and addZIP() over libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "archivers.h"
#include "common.h"
#include "job_state.h"

namespace {

using namespace lk::archivers;

// Builds a zip archive from the files its include specs name and puts it in place only when
// complete. The setters fill one process-wide job; zip has the Collector turn the specs into files
// with unique entry names, opens a writer on a fresh file beside the archive, copies over old
// entries that no new file replaces, then appends the new ones. Collecting comes before the fresh
// file is made, as a scan of that folder could otherwise pick it up. The first error stops the
// work and the unfinished file is removed.
struct Settings {
  std::string archive;
  std::vector<std::string> include, exclude;
  bool recurse = false;
  bool overwrite = false;
  int level = 6;
  int structure = LK_AZ_RELATIVE;
  std::string password;
};

JobState<Settings> gJob;

// st is the file's state when collected; addFile announces its size in the entry header and reads
// no more than that.
struct File {
  std::string path;   // on disk
  std::string name;   // in the archive
  struct stat st;
};

bool wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::string join(const std::string& folder, const std::string& name) {
  // Keeps names in the current folder free of "./". The folder must not be empty, because back()
  // needs a character.
  if (folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The name a file gets: its path below `base`, only its last part, or its full path.
std::string entryName(const std::string& path, const std::string& base, int structure) {
  if (structure == LK_AZ_NAMES_ONLY) return baseName(path);
  if (structure == LK_AZ_FULL_PATH) {
    // realpath allocates the result, hence the free, which accepts null. If it fails, the path is
    // used as given. Leading slashes then go, so "/home/x/a.txt" is stored as "home/x/a.txt".
    char* real = ::realpath(path.c_str(), nullptr);
    std::string full = real ? real : path;
    std::free(real);
    size_t start = full.find_first_not_of('/');
    return start == std::string::npos ? full : full.substr(start);
  }
  std::string rel = path;
  // With base "/data", "/data/sub/a.txt" becomes "sub/a.txt"; the slash left after the cut is
  // removed as well.
  if (base != "." && rel.compare(0, base.size(), base) == 0) {
    rel = rel.substr(base.size());
    size_t start = rel.find_first_not_of('/');
    rel = start == std::string::npos ? rel : rel.substr(start);
  }
  while (rel.compare(0, 2, "./") == 0) rel = rel.substr(2);
  return rel;
}

// Gathers files in the order of the specs. It keeps a reference to the settings and a pointer to
// the archive's stat, so both must outlive it.
class Collector {
 public:
  Collector(const Settings& s, const struct stat* archive) : s_(s), archive_(archive) {}
  std::vector<File> files;

  void add(const std::string& spec) {
    // Skipped files count as found: a spec whose files were all excluded or duplicates gives no
    // not-found warning.
    size_t before = files.size() + skipped_;
    struct stat st;
    if (!wildcard(baseName(spec)) && ::stat(spec.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        std::string folder = spec;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        walk(folder, folderOf(folder), "*", s_.recurse);
      } else {
        take(spec, folderOf(spec), st);
      }
    } else if (wildcard(baseName(spec))) {
      std::string folder = folderOf(spec);
      walk(folder, folder, baseName(spec), s_.recurse);
    }
    if (files.size() + skipped_ == before) gJob.warn(LK_AZ_WARN_NOT_FOUND);
  }

 private:
  // The files of a folder matching the pattern; with `deeper`, of its subfolders too.
  void walk(const std::string& folder, const std::string& base, const std::string& pattern, bool deeper) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    // The names are read and the folder closed before descending, so a deep tree does not hold one
    // descriptor per level. Sorting makes the entry order independent of the file system's.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string path = join(folder, n);
      struct stat lst, st;
      if (::lstat(path.c_str(), &lst) != 0) continue;
      if (S_ISDIR(lst.st_mode)) {
        // A linked folder is not followed: it may lead back up.
        if (deeper) walk(path, base, pattern, true);
        continue;
      }
      // stat follows links, so a link to a regular file is stored with that file's contents, while
      // a link to a folder is dropped here.
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // Only file names are held against the pattern; subfolders are entered whatever they are
      // called.
      if (matches(pattern, n)) take(path, base, st);
    }
  }

  void take(const std::string& path, const std::string& base, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return;
    // Leaves out the archive itself. Device and inode are compared, so it is recognised through
    // another path or a link too.
    if (archive_ && st.st_dev == archive_->st_dev && st.st_ino == archive_->st_ino) return;
    std::string name = entryName(path, base, s_.structure);
    for (const std::string& x : s_.exclude)
      if (matches(x, baseName(path)) || matches(x, name)) {
        ++skipped_;
        return;
      }
    // Comes after the exclude test, so an excluded file does not reserve its name. With names
    // only, "a/x.txt" and "b/x.txt" both become "x.txt" and the second is dropped.
    if (!names_.insert(name).second) {
      gJob.warn(LK_AZ_WARN_DUPLICATE);
      ++skipped_;
      return;
    }
    files.push_back(File{path, name, st});
  }

  const Settings& s_;
  const struct stat* archive_;
  std::set<std::string> names_;
  size_t skipped_ = 0;
};

struct Writer {
  archive* a = nullptr;
  ~Writer() {
    if (a) archive_write_free(a);
  }
};
struct Reader {
  archive* a = nullptr;
  ~Reader() {
    if (a) archive_read_free(a);
  }
};

// libarchive takes options only before the archive is opened, so the open comes last. On failure
// the half-made writer stays in w, whose destructor frees it.
int openWriter(Writer& w, const Settings& s, const std::string& path) {
  w.a = archive_write_new();
  if (!w.a) return LK_AZ_CANNOT_WRITE;
  archive_write_set_format_zip(w.a);
  archive_write_set_option(w.a, "zip", "hdrcharset", "UTF-8");
  archive_write_set_option(w.a, "zip", "compression-level", std::to_string(s.level).c_str());
  // Refuses the job when encryption cannot be set up, so that files are not written in the clear
  // despite a password.
  if (!s.password.empty()) {
    if (archive_write_set_option(w.a, "zip", "encryption", "zipcrypt") != ARCHIVE_OK ||
        archive_write_set_passphrase(w.a, s.password.c_str()) != ARCHIVE_OK)
      return LK_AZ_UNSUPPORTED;
  }
  if (archive_write_open_filename(w.a, path.c_str()) != ARCHIVE_OK) return LK_AZ_CANNOT_WRITE;
  return LK_AZ_OK;
}

int addFile(archive* a, const File& f) {
  int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LK_AZ_CANNOT_OPEN;
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname_utf8(e, f.name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, f.st.st_mode & 0777);
  archive_entry_set_size(e, f.st.st_size);
  archive_entry_set_mtime(e, f.st.st_mtim.tv_sec, f.st.st_mtim.tv_nsec);
  int result = LK_AZ_OK;
  if (archive_write_header(a, e) != ARCHIVE_OK) {
    result = LK_AZ_CANNOT_WRITE;
  } else {
    char buf[65536];
    la_int64_t left = f.st.st_size;
    // Reads exactly the announced size: 100000 bytes come as 65536 and 34464. A file that grew is
    // cut there; one that shrank gives a read of 0 and fails the job.
    while (left > 0) {
      ssize_t n = ::read(fd, buf, size_t(std::min<la_int64_t>(left, sizeof buf)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        result = LK_AZ_CANNOT_OPEN;  // the file shrank or could not be read
        break;
      }
      if (archive_write_data(a, buf, size_t(n)) != n) {
        result = LK_AZ_CANNOT_WRITE;
        break;
      }
      left -= n;
    }
  }
  archive_entry_free(e);
  ::close(fd);
  return result;
}

// The entries of the existing archive that no new file replaces, copied over.
int copyKept(archive* w, const Settings& s, const std::set<std::string>& replaced) {
  Reader r;
  r.a = archive_read_new();
  archive_read_support_format_zip(r.a);
  if (!s.password.empty()) archive_read_add_passphrase(r.a, s.password.c_str());
  if (archive_read_open_filename(r.a, s.archive.c_str(), 65536) != ARCHIVE_OK) return LK_AZ_DAMAGED;
  archive_entry* e;
  for (;;) {
    int h = archive_read_next_header(r.a, &e);
    if (h == ARCHIVE_EOF) break;
    if (h < ARCHIVE_WARN) return LK_AZ_DAMAGED;
    const char* u = archive_entry_pathname_utf8(e);
    std::string name = u ? u : archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
    // The next header call passes over the unread data.
    if (replaced.count(name)) continue;
    bool encrypted = archive_entry_is_encrypted(e);
    // The reader owns e and reuses it for the next header, so the name is changed on a copy.
    archive_entry* copy = archive_entry_clone(e);
    archive_entry_set_pathname_utf8(copy, name.c_str());
    int hr = archive_write_header(w, copy);
    archive_entry_free(copy);
    if (hr != ARCHIVE_OK) return LK_AZ_CANNOT_WRITE;
    char buf[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(r.a, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) return encrypted ? LK_AZ_PASSWORD : LK_AZ_DAMAGED;
      if (archive_write_data(w, buf, size_t(n)) != n) return LK_AZ_CANNOT_WRITE;
    }
  }
  return LK_AZ_OK;
}

// An empty file of a fresh name in the folder of `path` (its mode from the umask); "" on failure.
std::string newFileBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // In the archive's own folder, so the later rename stays within one file system. For "a.zip"
    // the name looks like ".a.zip.123.0.tmp".
    std::string name = join(folderOf(path), "." + baseName(path) + "." + std::to_string(::getpid()) + "." +
                                                 std::to_string(counter++) + ".tmp");
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Only a taken name is worth another attempt.
    if (errno != EEXIST) return {};
  }
  return {};
}

int zip(const Settings& s) {
  if (s.archive.empty()) return LK_AZ_NO_ARCHIVE;
  if (s.include.empty()) return LK_AZ_NO_FILES;
  struct stat ast;
  bool exists = ::stat(s.archive.c_str(), &ast) == 0;
  // The final rename would put a plain file in place of a device or other special file, so such a
  // target is refused.
  if (exists && !S_ISREG(ast.st_mode)) return LK_AZ_CANNOT_WRITE;
  // An empty file holds no entries to keep.
  bool keep = exists && !s.overwrite && ast.st_size > 0;
  Collector c(s, exists ? &ast : nullptr);
  for (const std::string& spec : s.include) c.add(spec);
  if (c.files.empty()) return LK_AZ_NO_FILES;

  // A new file beside the archive, renamed over it once whole.
  std::string temp = newFileBeside(s.archive);
  if (temp.empty()) return LK_AZ_CANNOT_WRITE;
  int result;
  {
    // The block ends the writer's life before the file is synced and renamed, or removed.
    Writer w;
    result = openWriter(w, s, temp);
    if (result == LK_AZ_OK && keep) {
      std::set<std::string> replaced;
      for (const File& f : c.files) replaced.insert(f.name);
      result = copyKept(w.a, s, replaced);
    }
    for (size_t i = 0; result == LK_AZ_OK && i < c.files.size(); ++i) result = addFile(w.a, c.files[i]);
    // Closing writes the zip's central directory, without which the archive is incomplete. The
    // destructor could not report a failure, so the close is explicit.
    if (result == LK_AZ_OK && archive_write_close(w.a) != ARCHIVE_OK) result = LK_AZ_CANNOT_WRITE;
  }
  if (result == LK_AZ_OK) {
    // Synced before the rename, so that after a crash the archive's name does not stand for data
    // that never reached the disk.
    int tfd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (tfd >= 0) {
      ::fsync(tfd);
      ::close(tfd);
    }
    // The new file has its mode from the umask; a replaced archive passes on its own permissions.
    if (exists) ::chmod(temp.c_str(), ast.st_mode & 07777);
    if (::rename(temp.c_str(), s.archive.c_str()) != 0) result = LK_AZ_CANNOT_WRITE;
  }
  if (result != LK_AZ_OK) ::unlink(temp.c_str());
  return result;
}

}  // namespace

#define LK_EXPORT extern "C" __attribute__((visibility("default")))

LK_EXPORT int addZIP_Initialise(void) { return gJob.initialise(); }
LK_EXPORT int addZIP_ArchiveName(const char* path) { return gJob.setText(&Settings::archive, path, true); }
LK_EXPORT int addZIP_Include(const char* spec) { return gJob.addText(&Settings::include, spec); }
LK_EXPORT int addZIP_Exclude(const char* pattern) { return gJob.addText(&Settings::exclude, pattern); }
LK_EXPORT int addZIP_Encrypt(const char* password) { return gJob.setText(&Settings::password, password, false); }
LK_EXPORT int addZIP_Recurse(int on) { return gJob.setFlag(&Settings::recurse, on); }
LK_EXPORT int addZIP_Overwrite(int on) { return gJob.setFlag(&Settings::overwrite, on); }
// Turning spanning off is accepted, as that is how the job works anyway.
LK_EXPORT int addZIP_Span(int on) { return on ? gJob.refuse(LK_AZ_UNSUPPORTED) : LK_AZ_OK; }
LK_EXPORT int addZIP_SetCompressionLevel(int level) { return gJob.setNumber(&Settings::level, level, 0, 9); }
LK_EXPORT int addZIP_SaveStructure(int mode) {
  return gJob.setNumber(&Settings::structure, mode, LK_AZ_NAMES_ONLY, LK_AZ_FULL_PATH);
}
LK_EXPORT int addZIP_SetParentWindowHandle(int) { return LK_AZ_OK; }
LK_EXPORT int addZIP_SetWindowHandle(int) { return LK_AZ_OK; }
LK_EXPORT int addZIP(void) { return gJob.run(zip); }
LK_EXPORT int addZIP_GetLastError(void) { return gJob.lastError(); }
LK_EXPORT int addZIP_GetLastWarning(void) { return gJob.lastWarning(); }
