// DaneRoczne: the accounting years whose data folders exist.
//
//   DaneRoczne():DostepneLata()  the years (numbers), ascending, of the folders
//                                under KatalogKorzenia named by exactly four
//                                digits; files and other names do not count,
//                                and a missing root gives an empty array

#include <algorithm>
#include <string>
#include <vector>

#include "host/app/internal.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/win/files.h"

namespace lk::app {
namespace {

bool fourDigits(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Value availableYears(const Value&, Args) {
  auto root = memvar::get("KatalogKorzenia");
  std::string folder = root && root->isChar() ? root->str() : std::string();
  if (folder.empty()) return Value::array();
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  std::vector<int> years;
  for (const win::DirEntry& e : win::listDirectory(folder + "????", "D"))
    if (e.attributes.find('D') != std::string::npos && fourDigits(e.name852)) years.push_back(std::stoi(e.name852));
  std::sort(years.begin(), years.end());
  std::vector<Value> out(years.begin(), years.end());
  return Value::array(std::move(out));
}

}  // namespace

void defineYearly() { defineClass("DaneRoczne").classMethod("DostepneLata", availableYears); }

}  // namespace lk::app
