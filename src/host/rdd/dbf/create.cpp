// Table creation: the structure array checked, and the files written.

#include <cctype>
#include <set>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/dbf/dbf_area.h"
#include "host/rdd/dbf/header.h"
#include "host/text/text.h"
#include "host/value/value.h"

namespace lk::rdd {

namespace {

[[noreturn]] void badStructure(const std::string& why) { fail(kErrArg, "Bad table structure: " + why); }

bool validName(const std::string& n) {
  if (n.empty()) return false;
  // The character tests are defined only for unsigned char values, so a byte above 127 must not
  // reach them as a negative number.
  unsigned char c0 = static_cast<unsigned char>(n[0]);
  if (!(std::isalpha(c0) || c0 == '_')) return false;
  for (char c : n) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || u == '_')) return false;
  }
  return true;
}

// Nil counts as 0, so a type with a fixed width may leave its length nil, while character and
// numeric fields then fail their own check for at least 1.
int whole(const Value& v, const std::string& field, const char* what) {
  if (v.isNil()) return 0;
  if (!v.isNum()) badStructure("the " + std::string(what) + " of field " + field + " is not a number");
  double d = v.num();
  // A fraction is refused because it differs from its whole part: 12.5 is not 12.0.
  if (d < 0 || d > 1e6 || d != double(long(d))) badStructure("field " + field + " has the " + what + " " + std::to_string(d));
  return int(d);
}

}  // namespace

// Rows are checked in order and the first bad one raises an error, so the caller gets all the
// fields or none. Only name, type, length and decimals are set here.
std::vector<DbfField> fieldsFromStructure(const Value& structure, Layout layout) {
  if (!structure.isArray()) badStructure("the structure is not an array");
  const auto& rows = structure.arr()->items;
  if (rows.empty()) badStructure("the structure has no fields");
  std::vector<DbfField> out;
  std::set<std::string> names;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Value& row = rows[i];
    std::string where = "row " + std::to_string(i + 1);
    // Checked before the elements are read by position below; elements past the fourth are
    // ignored.
    if (!row.isArray() || row.arr()->size() < 4) badStructure(where + " does not have four elements");
    const auto& el = row.arr()->items;
    if (!el[0].isChar()) badStructure(where + " has no field name");
    DbfField f;
    // Trimmed and upper-cased before the checks, so "Name " and "NAME" count as the same field and
    // trailing blanks do not count towards the 10 characters.
    f.name = text::upper(text::trimRight(el[0].str()));
    if (f.name.size() > 10) badStructure("the field name " + f.name + " is longer than 10 characters");
    if (!validName(f.name)) badStructure("\"" + f.name + "\" is not a valid field name");
    if (!names.insert(f.name).second) badStructure("the field name " + f.name + " appears twice");
    if (!el[1].isChar() || el[1].str().empty()) badStructure("field " + f.name + " has no type");
    // Only the first letter decides the type, so "Character" is taken as C.
    char t = text::upper(el[1].str()[0]);
    // Character and memo columns read from SQL Server arrive as W and Q.
    if (t == 'W') t = 'C';
    if (t == 'Q') t = 'M';
    int len = whole(el[2], f.name, "length");
    int dec = whole(el[3], f.name, "decimals");
    f.type = t;
    switch (t) {
      case 'C': {
        int most = layout == Layout::Fox ? 254 : 65535;
        if (len < 1 || len > most)
          badStructure("character field " + f.name + " has length " + std::to_string(len) + " (1 to " + std::to_string(most) + ")");
        // Decimals given for a character field are dropped, though they must still be a whole
        // number.
        f.len = uint32_t(len);
        break;
      }
      case 'N':
        if (len < 1 || len > 20) badStructure("numeric field " + f.name + " has length " + std::to_string(len) + " (1 to 20)");
        // The decimal point and a digit before it need two places: length 5 takes at most 3
        // decimals, and length 2 takes none.
        if (dec > 15 || (dec > 0 && dec > len - 2))
          badStructure("numeric field " + f.name + " cannot have " + std::to_string(dec) + " decimals in " + std::to_string(len) + " digits");
        f.len = uint32_t(len);
        f.dec = uint8_t(dec);
        break;
      // From here on the width follows from the type, and the length in the row is ignored.
      case 'D': f.len = 8; break;
      case 'L': f.len = 1; break;
      case 'M': f.len = layout == Layout::Fox ? 4 : 10; break;
      case 'I': f.len = 4; break;
      default: badStructure("field " + f.name + " has the unknown type \"" + el[1].str() + "\"");
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Both files are built under temporary names and renamed when complete, the memo file first, so a
// new table is not put in place before its memo file.
void createTable(const DbfProfile& profile, const TableFiles& files, std::vector<DbfField> fields) {
  TableHeader h = newHeader(profile.layout, std::move(fields));
  bool memo = h.hasMemoFields();
  if (memo && !profile.memo) fail(kErrCreate, "The " + profile.engineName + " engine has no memo component", files.name);

  // A table some work area has open is not replaced under it: a shared open
  // holds a read lock on the open-mode byte, an exclusive one a write lock.
  TableFile old;
  if (fileExists(files.path)) {
    // old is declared outside this block so that the file stays open, and its lock held, until the
    // renames are done.
    old = TableFile(files.path, TableFile::Mode::ReadWrite, files.name, true);
    if (!old.tryLock(LockScheme::kOpenModeByte, 1, true))
      fail(kErrCreate, "Table " + files.name + " is in use and cannot be created anew", files.name, 32);
  }

  std::string dataTmp = siblingTempName(files.path);
  std::string memoTmp = memo ? siblingTempName(files.memoPath) : std::string();
  try {
    TableFile out(dataTmp, TableFile::Mode::Create, files.name);
    std::vector<uint8_t> bytes = buildHeader(h);
    // With no records yet, the end mark comes straight after the header.
    bytes.push_back(kFileEnd);
    out.writeAt(bytes.data(), bytes.size(), 0);
    // Synced before the rename, so the table's name does not come to stand for contents still
    // waiting to be written.
    out.sync();
    out.close();
    if (memo) {
      profile.memo->create(memoTmp, files.memoName);
      renameFile(memoTmp, files.memoPath, files.memoName);
      // The empty name tells the handler below that the temporary memo file has been renamed and
      // is no longer there to remove.
      memoTmp.clear();
    }
    renameFile(dataTmp, files.path, files.name);
  } catch (...) {
    removeFile(dataTmp);
    if (!memoTmp.empty()) removeFile(memoTmp);
    throw;
  }
}

}  // namespace lk::rdd
