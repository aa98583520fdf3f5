/*
 * Converts text between UTF-8 and code page 1250, splits command lines and handles paths, locales
 * and folders for the archiver modules. Both text directions go through convert(), which puts a
 * question mark where iconv stops and carries on. makeFolders() climbs with folderOf() until it
 * meets something that exists, then creates the folders on the way back down.
 */
#include "common.h"

#include <fnmatch.h>
#include <iconv.h>
#include <locale.h>
#include <sys/stat.h>

#include <cerrno>

namespace lk::archivers {
namespace {

std::string convert(const char* to, const char* from, std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(s);
  iconv_t cd = iconv_open((std::string(to) + "//TRANSLIT").c_str(), from);
  if (cd == iconv_t(-1)) return std::string(s);
  std::string out;
  std::string in(s);
  char* ip = in.data();
  size_t il = in.size();
  char buf[1024];
  // A full buffer (E2BIG) only means another round, with ip and il already moved on. Any other
  // stop skips one input byte, so il shrinks and the loop ends.
  while (il > 0) {
    char* op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, size_t(op - buf));
    if (r == size_t(-1) && errno != E2BIG) {
      out.push_back('?');
      ++ip;
      --il;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string ansiToUtf8(const char* s) { return s ? convert("UTF-8", "CP1250", s) : std::string(); }
std::string utf8ToAnsi(std::string_view s) { return convert("CP1250", "UTF-8", s); }

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0, n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (true) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      char c = line[i];
      if (c == '\\') {
        // The run of backslashes is counted whole because its meaning hangs on what follows: three
        // and a quote give k = 3, so one backslash and a literal quote. After an even run the
        // quote stays unread and is handled by the next turn.
        size_t k = 0;
        while (i < n && line[i] == '\\') ++k, ++i;
        if (i < n && line[i] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(k, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

bool matches(const std::string& pattern, const std::string& name) {
  return ::fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0;
}

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

Utf8Locale::Utf8Locale() {
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    locale_t l = ::newlocale(LC_CTYPE_MASK, name, locale_t(0));
    if (l) {
      mine_ = l;
      previous_ = ::uselocale(l);
      return;
    }
  }
}

Utf8Locale::~Utf8Locale() {
  // Must run on the thread that built the object, since uselocale() is per thread. The old locale
  // goes back before the new one is freed, as a locale in use must not be.
  if (!mine_) return;
  ::uselocale(static_cast<locale_t>(previous_));
  ::freelocale(static_cast<locale_t>(mine_));
}

bool makeFolders(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = folderOf(path);
  if (parent != path && parent != "." && parent != "/" && !makeFolders(parent)) return false;
  // EEXIST passes because another process may have made the folder since the first stat(); the
  // last stat() still turns down a plain file of that name.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace lk::archivers
