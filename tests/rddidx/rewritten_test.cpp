// A bag written here, its leaf nodes rewritten by an independent writer, and
// read back here: Debian's Perl XBase::Index (libdbd-xbase-perl) deletes and
// inserts entries in the leaves of both tags of a bag through its own node
// encoder, and the bag must then pass our full check on open, walk in the
// order of the entries it now holds, and find each changed entry by seek.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/rdd/cdx/cdx.h"
#include "rdd/index_support.h"
#include "rdd/temp_dir.h"

namespace rddidx {
namespace {

using lk::rdd::cdx::CdxBag;
using lk::rdd::cdx::CdxTag;
using rddtest::TempDir;

// For each candidate entry (key, record) on standard input that stands inside
// a leaf (neither its first nor its last entry) between two other keys, in a
// leaf not edited yet:
// deletes it, then inserts its left neighbour's key again under a new record
// number, so that the leaf changes inside, never grows beyond its old size
// (the neighbour's copy is compressed to its record number), and keeps its
// last key. Prints each change as "del|ins <tab> key <tab> record".
constexpr const char* kRewriter = R"perl(
use strict;
use warnings;
use XBase::Index;
my ($file, $tag, $type, $next) = @ARGV;
my $ix = XBase::Index->new($file, type => $type, tag => $tag) or die XBase::Index->errstr;
my $num = $type ne 'C';
my %edited;
$| = 1;
while (my $line = <STDIN>) {
  chomp $line;
  my ($key, $rec) = split /\t/, $line;
  $ix->prepare_select_eq($key, $rec) or die $ix->errstr;
  my ($k, $v) = $ix->fetch_current;
  my $same = sub { $num ? $_[0] == $_[1] : $_[0] eq $_[1] };
  next unless defined $v and $v == $rec and $same->($k, $key);
  my $page = $ix->{pages}[$ix->{level}];
  my $row = $ix->{rows}[$ix->{level}];
  next if not defined $row or $row < 1 or $row >= $#{$page->{keys}};
  next if $same->($page->{keys}[$row - 1], $key) or $same->($page->{keys}[$row + 1], $key);
  next if $edited{$page->{num}}++;
  my $left = $page->{keys}[$row - 1];
  $ix->delete($key, $rec) or die "cannot delete $key $rec\n";
  $ix->insert($left, $next);
  print "del\t$key\t$rec\nins\t$left\t$next\n";
  $next++;
}
)perl";

struct Entry {
  std::string key;  // as the writer reads and writes it: a text, or a number's digits
  uint32_t recno;
};

struct Change {
  bool inserted;
  Entry entry;
};

// Runs the rewriter on one tag with the candidates; the changes it made.
std::vector<Change> rewrite(const TempDir& dir, const std::string& bag, const std::string& tag, char type,
                            const std::vector<Entry>& candidates, uint32_t firstNew) {
  std::string script = dir.file("rewrite.pl"), input = dir.file("candidates.txt");
  std::ofstream(script) << kRewriter;
  {
    std::ofstream in(input);
    for (const Entry& e : candidates) in << e.key << '\t' << e.recno << '\n';
  }
  std::string cmd = "perl '" + script + "' '" + bag + "' " + tag + " " + type + " " + std::to_string(firstNew) +
                    " < '" + input + "' 2>&1";
  std::vector<Change> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char line[512];
  std::string unexpected;
  while (fgets(line, sizeof line, p)) {
    std::istringstream l(line);
    std::string what, key;
    uint32_t recno = 0;
    if (std::getline(l, what, '\t') && std::getline(l, key, '\t') && (l >> recno) &&
        (what == "del" || what == "ins"))
      out.push_back({what == "ins", {key, recno}});
    else if (std::string_view(line).rfind("Parent page for ", 0) != 0)  // the writer's note on each leaf it saves
      unexpected += line;
  }
  int status = pclose(p);
  EXPECT_EQ(status, 0) << unexpected;
  EXPECT_EQ(unexpected, "");  // the writer reports nothing else (a split, a parent rewritten)
  return out;
}

// Number keys in the text the writer prints them in (15 significant digits).
std::string numberText(double v) {
  std::ostringstream os;
  os.precision(15);
  os << v;
  return os.str();
}

lk::Value valueOf(char type, const std::string& key) {
  return type == 'C' ? lk::Value(key) : lk::Value::number(std::strtod(key.c_str(), nullptr), 2);
}

std::string bytesOf(CdxTag& t, char type, const std::string& key) { return lk::rdd::cdx::keyBytes(valueOf(type, key), t.keyLen()); }

struct TagCase {
  const char* name;
  char type;
  int keyLen;
};

const TagCase kTags[] = {{"NAZWA", 'C', 10}, {"SALDO", 'N', 8}};

TEST(RewrittenElsewhere, LeavesEditedByTheOtherWriterPassTheCheckWalkAndSeek) {
  lk::initRuntime();
  ASSERT_TRUE(rddtest::readerAvailable());
  TempDir dir;
  std::string path = dir.file("klient.cdx");
  const uint32_t n = 900;  // several leaves under an interior root in each tag

  // The entries each tag holds: (key bytes, record), as ours orders them.
  std::vector<std::vector<std::pair<std::string, uint32_t>>> want(2);
  std::vector<std::vector<Entry>> entries(2);
  {
    auto bag = CdxBag::create(path);
    for (int t = 0; t < 2; ++t) {
      lk::rdd::cdx::TagOptions o;
      o.key = kTags[t].name;
      o.keyLen = kTags[t].keyLen;
      o.type = kTags[t].type;
      CdxTag& tag = bag->addTag(kTags[t].name, o);
      for (uint32_t r = 1; r <= n; ++r) {
        // Keys in an order other than the records', some of them repeated.
        uint32_t k = (r * 7919) % 700;
        std::string key = kTags[t].type == 'C' ? "KLIENT" + std::to_string(1000 + k) : numberText(k * 2.5 - 600);
        entries[t].push_back({key, r});
        ASSERT_TRUE(tag.insert(bytesOf(tag, kTags[t].type, key), r));
      }
    }
  }

  std::vector<std::vector<Change>> changes(2);
  for (int t = 0; t < 2; ++t) {
    std::vector<Entry> candidates;
    for (size_t i = 0; i < entries[t].size(); i += 5) candidates.push_back(entries[t][i]);
    changes[t] = rewrite(dir, path, kTags[t].name, kTags[t].type, candidates, 10000);
    ASSERT_GE(changes[t].size(), 6u) << kTags[t].name << ": too few leaves were edited to show anything";
  }

  lk::rdd::cdx::OpenOptions oo;  // the full check of every tag, node and free block
  oo.keyType = [](const std::string& expr) { return expr == "SALDO" ? 'N' : 'C'; };
  auto bag = CdxBag::open(path, oo);
  bag->verify();
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(kTags[t].name);
    CdxTag* tag = bag->tag(kTags[t].name);
    ASSERT_NE(tag, nullptr);
    char type = kTags[t].type;

    std::vector<std::tuple<std::string, uint32_t>> expected;
    for (const Entry& e : entries[t]) expected.emplace_back(bytesOf(*tag, type, e.key), e.recno);
    for (const Change& c : changes[t]) {
      auto at = std::tuple(bytesOf(*tag, type, c.entry.key), c.entry.recno);
      if (c.inserted) {
        expected.push_back(at);
      } else {
        auto it = std::find(expected.begin(), expected.end(), at);
        ASSERT_NE(it, expected.end()) << "the writer deleted an entry that was not there: " << c.entry.key;
        expected.erase(it);
      }
    }
    std::sort(expected.begin(), expected.end());

    std::vector<std::tuple<std::string, uint32_t>> walked;
    for (bool on = tag->first(); on; on = tag->next()) walked.emplace_back(tag->currentKey(), tag->currentRecno());
    ASSERT_EQ(walked.size(), expected.size());
    for (size_t i = 0; i < walked.size(); ++i)
      ASSERT_EQ(walked[i], expected[i]) << "entry " << i;
    EXPECT_EQ(tag->count(), expected.size());

    // Backwards too: the leaves' links in both directions survived.
    size_t back = 0;
    for (bool on = tag->last(); on; on = tag->prev()) ++back;
    EXPECT_EQ(back, expected.size());

    for (const Change& c : changes[t]) {
      std::string key = bytesOf(*tag, type, c.entry.key);
      EXPECT_EQ(tag->goTo(key, c.entry.recno), c.inserted) << c.entry.key << " " << c.entry.recno;
      bool held = std::any_of(expected.begin(), expected.end(), [&](const auto& e) { return std::get<0>(e) == key; });
      lk::rdd::SeekResult s = tag->seek(key);
      EXPECT_EQ(s.found, held) << c.entry.key;
      if (held) {
        EXPECT_EQ(tag->currentKey(), key);
      }
    }
  }
}

}  // namespace
}  // namespace rddidx
