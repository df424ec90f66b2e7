#pragma once

#include <string>

namespace refserver {

// Copies the SQLite database `from` into the file `target` while servers go
// on using it: SQLite's online backup, read in one transaction, so the copy
// is the database as it was at one moment. The copy is written beside
// `target` under a temporary name (mode 0600), checked, and renamed over
// it, so `target` is either the old file or a whole new copy. Returns what
// was written; throws DatabaseError, leaving `target` as it was.
std::string BackupDatabase(const std::string& from, const std::string& target);

// What --backup says about a PostgreSQL database, which it does not copy.
extern const char PostgresBackupText[];

} // namespace refserver
