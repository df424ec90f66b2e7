/*
 * Copies a SQLite database to a named file. The copy first goes into a hidden temporary file in
 * the target's folder through SQLite's online backup API. It is then made self-contained,
 * integrity-checked, flushed to disk and renamed over the target, and finally the folder is
 * flushed. Any failure throws DatabaseError with a --backup message. TemporaryFile's destructor
 * then unlinks the partial copy and its side files, so the target is either untouched or replaced
 * whole. Both connections close at the end of the inner block, before the file is synced and
 * renamed.
 */
#include "backup.h"

#include "store.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace refserver {

const char PostgresBackupText[] =
    "--backup copies SQLite databases; back up a PostgreSQL database with pg_dump, for "
    "example: pg_dump --format=custom --file=tillora.dump postgresql://USER@HOST:PORT/NAME";

namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)>;

Connection Open(const std::string& path, int flags)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // The handle is wrapped before rc is checked because sqlite3_open_v2 can hand back a handle
    // even when it fails, and that handle still has to be closed. Its message is preferred over
    // the bare code text.
    Connection connection(db, &sqlite3_close_v2);
    if (rc != SQLITE_OK)
        throw DatabaseError("--backup: cannot open " + path + ": " +
                            (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    // Statements wait up to ten seconds on a lock before reporting busy.
    sqlite3_busy_timeout(db, 10'000);
    return connection;
}

void Exec(sqlite3* db, const char* sql, const std::string& what)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The exec message is freed with sqlite3_free. When exec gave none, the connection's last
        // message is used.
        const std::string text = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw DatabaseError("--backup: " + what + ": " + text);
    }
}

// The folder a file named by `path` lies in.
std::filesystem::path FolderOf(const std::filesystem::path& path)
{
    // "copy.db" gives "." and "/data/copy.db" gives "/data".
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The temporary file, removed unless it was renamed into place.
class TemporaryFile
{
public:
    explicit TemporaryFile(const std::filesystem::path& target)
    {
        const std::filesystem::path folder = FolderOf(target);
        // "/data/copy.db" gives "/data/.copy.db.XXXXXX". Keeping it in the target's folder means
        // the later rename does not cross file systems.
        m_path = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
        // mkstemp makes it 0600, whatever the umask.
        const int fd = ::mkstemp(m_path.data());
        if (fd < 0)
            throw DatabaseError("--backup: cannot make a file in " + folder.string() + ": " +
                                std::strerror(errno));
        ::close(fd);
    }
    ~TemporaryFile()
    {
        // Besides the copy itself, this removes the journal, WAL and shared-memory files SQLite
        // may have made next to it.
        if (!m_kept)
            for (const char* suffix : {"", "-journal", "-wal", "-shm"})
                ::unlink((m_path + suffix).c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

void Sync(const std::string& path, int flags, const std::string& what)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    // errno is saved before close can change it. A read-only descriptor is enough for fsync, and
    // O_DIRECTORY lets the same code flush a folder.
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw DatabaseError("--backup: cannot write " + what + ": " + std::strerror(error));
    }
    ::close(fd);
}

} // namespace

std::string BackupDatabase(const std::string& from, const std::string& target)
{
    namespace fs = std::filesystem;
    // Opening a missing file would make an empty database.
    if (!fs::is_regular_file(from))
        throw DatabaseError("--backup: there is no database file " + from);
    if (fs::is_directory(target))
        throw DatabaseError("--backup: " + target + " is a folder; name the copy's file");

    // The copy is declared before the inner block, so its destructor runs after both connections
    // have closed.
    TemporaryFile copy{fs::path(target)};
    {
        const Connection source = Open(from, SQLITE_OPEN_READWRITE);
        const Connection dest = Open(copy.path(), SQLITE_OPEN_READWRITE);
        sqlite3_backup* backup = sqlite3_backup_init(dest.get(), "main", source.get(), "main");
        if (!backup)
            throw DatabaseError("--backup: cannot start the copy: " +
                                std::string(sqlite3_errmsg(dest.get())));
        // All pages in one step: one read transaction, which in WAL mode
        // holds up no writer, so the copy is a single moment of the database.
        int rc = SQLITE_OK;
        // 600 tries 50 ms apart wait about 30 seconds on SQLITE_BUSY or SQLITE_LOCKED. After that
        // the last code is reported.
        for (int attempt = 0; attempt < 600; ++attempt) {
            rc = sqlite3_backup_step(backup, -1);
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Finish runs whatever the step returned, releasing the backup object. The loop's rc alone
        // decides success.
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE)
            throw DatabaseError("--backup: cannot copy " + from + ": " + sqlite3_errstr(rc));
        // One self-contained file: no write-ahead log beside it.
        Exec(dest.get(), "PRAGMA journal_mode=DELETE", "cannot finish the copy");
        sqlite3_stmt* check = nullptr;
        std::string verdict;
        // If prepare or step fails, verdict stays empty and the copy is rejected like a failed
        // check.
        if (sqlite3_prepare_v2(dest.get(), "PRAGMA integrity_check", -1, &check, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW)
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        sqlite3_finalize(check);
        if (verdict != "ok")
            throw DatabaseError("--backup: the copy of " + from + " fails its check: " + verdict);
    }
    // The data reaches disk before the rename, so the target name never points at unwritten pages.
    Sync(copy.path(), O_RDONLY, copy.path());
    if (::rename(copy.path().c_str(), target.c_str()) != 0)
        throw DatabaseError("--backup: cannot rename the copy to " + target + ": " +
                            std::strerror(errno));
    // After the rename the temporary name is gone, and keep stops the destructor from unlinking
    // anything for it.
    copy.keep();
    const std::string folder = FolderOf(target).string();
    // Flushing the folder makes the rename itself survive a crash.
    Sync(folder, O_RDONLY | O_DIRECTORY, folder);
    return "backed up " + from + " to " + target + " (" +
           std::to_string(fs::file_size(target)) + " bytes)";
}

} // namespace refserver
