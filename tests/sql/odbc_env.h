#pragma once
// A private driver registry for the process: Debian's SQLite ODBC driver under
// the SQL Server driver name the manager prefers, FreeTDS under another
// supported name, and a fresh folder for database files. ODBCSYSINI must name
// the folder before the first ODBC call, since unixODBC reads it once.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace sqltest {

inline const char* const kSqliteDriver = "ODBC Driver 17 for SQL Server";
inline const char* const kTdsDriver = "ODBC Driver 13 for SQL Server";

// The folder holding odbcinst.ini and the databases; made on first use.
inline const std::string& odbcFolder() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lk-sql-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    std::ofstream ini(tmpl + "/odbcinst.ini");
    ini << "[" << kSqliteDriver << "]\nDescription=SQLite3\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n\n"
        << "[" << kTdsDriver << "]\nDescription=FreeTDS\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n";
    ini.close();
    setenv("ODBCSYSINI", tmpl.c_str(), 1);
    setenv("ODBCINI", (tmpl + "/odbc.ini").c_str(), 1);
    // Removed at exit through a copy of its own: the string is gone by then.
    static char removeAtExit[512];
    std::snprintf(removeAtExit, sizeof removeAtExit, "%s", tmpl.c_str());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return tmpl;
  }();
  return dir;
}

// The connection text the manager would build, for a database file in the folder.
inline std::string sqliteConnection(const std::string& file) {
  return "DBE=ODBCDBE;DRIVER={" + std::string(kSqliteDriver) + "};SERVER=(local);DATABASE=" + odbcFolder() + "/" +
         file + ";Regional=no;Trusted_Connection=yes";
}

}  // namespace sqltest
