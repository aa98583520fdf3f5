#pragma once
// Helpers for the index tests, of the files on their own and of the orders of
// work areas alike: raw access to a file's bytes (tables' too) and an index's first leaf,
// the independent reader that walks the files, and writers in processes of
// their own.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rddtest {

inline std::string readAt(const std::string& path, uint64_t off, size_t n) {
  std::string s(n, '\0');
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_EQ(::pread(fd, s.data(), n, off_t(off)), ssize_t(n));
  ::close(fd);
  return s;
}
inline void writeAt(const std::string& path, uint64_t off, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(off)), ssize_t(bytes.size()));
  ::close(fd);
}
// Numbers in a file's bytes (a std::string or a std::vector<uint8_t>) at an offset.
template <class Bytes>
uint16_t le16(const Bytes& s, size_t at) {
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}
template <class Bytes>
uint32_t le32(const Bytes& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}
template <class Bytes>
uint32_t be32(const Bytes& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}
inline std::string le32s(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// The header of the one tag of a bag made with one tag: right after the
// bag's own two blocks and its directory's root.
constexpr uint32_t kCdxTagHeader = 1536;

// The first leaf page (NTX) or node (CDX, its tag's keys keyLen bytes long)
// of the file's order.
inline uint32_t firstLeaf(bool cdx, const std::string& path, size_t keyLen) {
  if (!cdx) {
    uint32_t off = le32(readAt(path, 0, 12), 4);
    for (;;) {
      std::string page = readAt(path, off, 1024);
      uint32_t child = le32(page, uint16_t(uint8_t(page[2]) | uint8_t(page[3]) << 8));
      if (child == 0) return off;
      off = child;
    }
  }
  uint32_t off = le32(readAt(path, kCdxTagHeader, 4), 0);
  for (int depth = 0; depth < 10; ++depth) {
    std::string node = readAt(path, off, 512);
    if (node[0] & 2) return off;
    off = be32(node, 12 + keyLen + 4);  // an interior entry: key, record, child
  }
  ADD_FAILURE() << "no leaf found in " << path;
  return 0;
}

// The independent reader: Debian's Perl XBase::Index (libdbd-xbase-perl).
// Without it the interchange is unchecked, so a missing reader fails the test
// that asks, as a missing python3-dbf fails the table interchange tests.
inline bool readerAvailable() {
  if (std::system("perl -MXBase::Index -e1 >/dev/null 2>&1") == 0) return true;
  std::fprintf(stderr, "the index reader is missing: Perl XBase::Index (libdbd-xbase-perl; scripts/setup installs it)\n");
  return false;
}

// The reader's walk of an order (an NTX file, or the tag of a bag): its keys
// as it prints them, trailing blanks cut, and records. Without a type, the
// tag names of a bag (each with record 0).
inline std::vector<std::pair<std::string, uint32_t>> dump(const std::string& file, const std::string& type = "",
                                                          const std::string& tag = "") {
  std::vector<std::pair<std::string, uint32_t>> out;
  std::string cmd =
      "perl -MXBase::Index -e 'my ($f, $t, $g) = @ARGV; my %o = (type => ($t eq \"\" ? \"C\" : $t)); "
      "$o{tag} = $g if defined $g; my $i = XBase::Index->new($f, %o) or die XBase::Index->errstr; "
      "if ($t eq \"\") { print map { \"$_ 0\\n\" } $i->tags; exit; } "
      "$i->prepare_select; while (my @d = $i->fetch) { print \"@d\\n\"; } die $i->errstr if $i->errstr;' '" +
      file + "' '" + type + "'" + (tag.empty() ? "" : " " + tag) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t sp = s.rfind(' ');
    if (sp == std::string::npos) {
      out.emplace_back(s, 0);  // not an entry line: kept so that the comparison fails visibly
      continue;
    }
    std::string key = s.substr(0, sp);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    out.emplace_back(key, uint32_t(std::strtoul(s.c_str() + sp + 1, nullptr, 10)));
  }
  pclose(p);
  return out;
}

// Runs body(child) for child 0 to count - 1, each in a process of its own and
// all at once; each must exit with 0 (body's result is its exit code).
inline void inChildren(int count, const std::function<int(int child)>& body) {
  std::vector<pid_t> kids;
  for (int c = 0; c < count; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(body(c));
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace rddtest
