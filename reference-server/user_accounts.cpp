/*
 * Manages the users file from the command line. It checks a user name and a password, reads a new
 * password (hidden and asked twice on a terminal), rewrites the file's text with a user's
 * name:hash line set or dropped, and replaces the file on disk. AddUser and RemoveUser follow the
 * same path: validate, read the current text, build the changed text with WithUser or WithoutUser,
 * have Credentials::Parse accept it through CheckParses, then WriteUsersFile. HiddenInput and
 * RestoreTerminalAndDie share the saved terminal state through two globals, so a signal during
 * password entry can still turn echo back on. Failures surface as an AccountError whose text says
 * what went wrong.
 */
#include "user_accounts.h"

#include "credentials.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace refserver {

namespace {

// The colon is not a name character, so a valid name cannot split the name:hash line it is written
// into.
bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// The user a line of the users file names, as Credentials::Parse reads it;
// empty for blank lines, comments and lines without a colon.
std::string_view UserOfLine(std::string_view line)
{
    // Leading spaces, tabs and carriage returns are skipped before the comment test, so "  # x" is
    // a comment and "  bob:h" names bob. Spaces before the colon stay part of the name, so "bob
    // :h" names "bob ".
    const std::size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos || line[begin] == '#')
        return {};
    line.remove_prefix(begin);
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

// Splits on line feeds without keeping them, and a final line feed adds no empty line. For
// example, "a\n\nb\n" gives "a", "" and "b", and empty text gives no lines.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        // find returns npos on a last line that has no line feed; min clamps that to the end of
        // the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Reads errno when called, so it has to run right after the failing call and before anything else
// that may change errno.
std::string SystemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw AccountError(SystemError("cannot read the users file", path));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text, or the reason the server would refuse it.
void CheckParses(const std::string& path, const std::string& text)
{
    auto parsed = Credentials::Parse(text);
    if (const auto* error = std::get_if<std::string>(&parsed))
        throw AccountError("the users file " + path + " would not be usable (" + *error +
                           "); it was left as it was");
}

// One line from `in`, without its line feed; at most MaxPasswordBytes + 1
// bytes are kept, so that a longer one is refused as such.
std::string ReadLine(std::FILE* in)
{
    std::string line;
    // Bytes past the kept limit are still read up to the line feed, so the next read starts on the
    // next line. End of input without a line feed returns what was read. A 600-byte line comes
    // back as 512 bytes, which PasswordProblem then refuses as too long.
    for (int c; (c = std::fgetc(in)) != EOF && c != '\n';)
        if (line.size() <= MaxPasswordBytes)
            line += char(c);
    return line;
}

// The terminal as it was, for a signal that ends the program meanwhile.
int SavedTerminalFd = -1;
termios SavedTerminal{};

// Puts the saved terminal settings back, then returns the signal to its default action and raises
// it again, so the program still ends the way that signal would have ended it.
extern "C" void RestoreTerminalAndDie(int signal)
{
    tcsetattr(SavedTerminalFd, TCSAFLUSH, &SavedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Echo off on a terminal while a password is typed, back on afterwards,
// also when Ctrl-C ends the program.
class HiddenInput
{
public:
    // When the terminal settings cannot be read, nothing changes: no handlers are set and echo
    // stays as it was. Handlers are installed before echo is turned off, so echo is never off
    // without them in place.
    explicit HiddenInput(int fd)
    {
        if (tcgetattr(fd, &SavedTerminal) != 0)
            return;
        SavedTerminalFd = fd;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(signal, RestoreTerminalAndDie);
        termios quiet = SavedTerminal;
        quiet.c_lflag &= tcflag_t(~ECHO);
        // ECHONL still echoes the line feed of the Enter key, so the next prompt starts on a fresh
        // line while the password itself stays unseen.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also discards input that was typed but not yet read when echo is switched off.
        m_hidden = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    // Restores the terminal only if echo was really turned off. It sets the four signals back to
    // their default action in either case.
    ~HiddenInput()
    {
        if (m_hidden)
            tcsetattr(SavedTerminalFd, TCSAFLUSH, &SavedTerminal);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(signal, SIG_DFL);
    }
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    bool m_hidden = false;
};

// OPENSSL_cleanse overwrites the bytes in a way the compiler does not remove as a dead store; only
// then is the string emptied.
void Forget(std::string& secret)
{
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// Ties MaxPasswordBytes to the limit that crypt.h declares, so a mismatch stops the build instead
// of letting crypt receive a longer passphrase.
static_assert(MaxPasswordBytes + 1 == CRYPT_MAX_PASSPHRASE_SIZE);

} // namespace

bool IsValidUserName(std::string_view name)
{
    // Accepts one to MaxUserNameLength characters, all of them passing IsNameCharacter. For
    // example, "ops.bot-2" passes, while "ann lee" and a 65-character name do not.
    return !name.empty() && name.size() <= MaxUserNameLength &&
           std::all_of(name.begin(), name.end(), IsNameCharacter);
}

std::string PasswordProblem(std::string_view password)
{
    // The checks run in order, so the first problem found is the one reported; an empty password
    // never reaches the character scan.
    if (password.empty())
        return "the password is empty";
    if (password.size() > MaxPasswordBytes)
        return "the password is longer than " + std::to_string(MaxPasswordBytes) + " bytes";
    for (std::size_t i = 0; i < password.size(); ++i) {
        const auto c = static_cast<unsigned char>(password[i]);
        // C0 controls, NUL among them, DEL, and the C1 controls in UTF-8.
        const bool c1 = c == 0xC2 && i + 1 < password.size() &&
                        static_cast<unsigned char>(password[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(password[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1)
            return "the password holds a control character";
    }
    return {};
}

std::string WithUser(std::string_view text, std::string_view name, std::string_view hash)
{
    const std::string entry = std::string(name) + ":" + std::string(hash);
    std::string out;
    bool placed = false;
    for (const std::string_view line : Lines(text)) {
        // The new entry takes the place of the first matching line, and later lines for the same
        // name are dropped. Every kept line gets a line feed, so the result always ends with one:
        // "# c\nbob:x\ncarol:y" with bob gives "# c\nbob:H\ncarol:y\n".
        if (UserOfLine(line) == name) {
            // A name listed twice (a file the server refuses) keeps one line.
            if (!placed)
                out += entry + "\n";
            placed = true;
            continue;
        }
        out += line;
        out += '\n';
    }
    // No line named the user, so the entry goes at the end; with empty text it becomes the whole
    // file.
    if (!placed)
        out += entry + "\n";
    return out;
}

std::optional<std::string> WithoutUser(std::string_view text, std::string_view name)
{
    std::string out;
    bool found = false;
    // Drops every line for the name, duplicates included. Removing the only user yields an empty
    // string, which differs from nullopt because the user was found.
    for (const std::string_view line : Lines(text)) {
        if (UserOfLine(line) == name) {
            found = true;
            continue;
        }
        out += line;
        out += '\n';
    }
    if (!found)
        return std::nullopt;
    return out;
}

void WriteUsersFile(const std::string& path, std::string_view text)
{
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    // The temporary file sits in the target's own folder, so the rename below stays within one
    // file system and replaces the file in one step. mkstemp fills in the six X's and creates the
    // file exclusively.
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        throw AccountError(SystemError("cannot write a temporary file in", folder.string()));
    // Builds the message before close and unlink, which may change errno, then removes the
    // temporary file so that a failure leaves only the old users file behind.
    auto fail = [&](const std::string& what) {
        const std::string message = SystemError(what, temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        throw AccountError(message);
    };
    if (fchmod(fd, 0600) != 0)
        fail("cannot set the mode of");
    // The server reads the file under its own account: a file replaced by
    // root keeps the owner it had.
    struct stat old
    {
    };
    // Only root can give the file another owner. Otherwise, or when no file exists yet, the new
    // file belongs to the effective user running this code.
    if (::stat(path.c_str(), &old) == 0 && geteuid() == 0 &&
        fchown(fd, old.st_uid, old.st_gid) != 0)
        fail("cannot set the owner of");
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // A write interrupted by a signal is retried. A write of zero bytes counts as a failure,
        // so the loop cannot spin forever.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("cannot write");
        written += std::size_t(n);
    }
    // The data must reach the disk before the rename makes it visible under the file's name;
    // otherwise a crash could leave an empty or partial users file.
    if (fsync(fd) != 0)
        fail("cannot write");
    // close can report a delayed write error, so its result is checked too. fail is not used here
    // because the descriptor is already closed.
    if (::close(fd) != 0) {
        const std::string message = SystemError("cannot write", temporary);
        ::unlink(temporary.c_str());
        throw AccountError(message);
    }
    // rename replaces path in one step, so readers see either the old file or the new one.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string message = SystemError("cannot replace", path);
        ::unlink(temporary.c_str());
        throw AccountError(message);
    }
    // The rename itself survives a crash once the folder is synced.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
}

std::string ReadNewPassword(std::FILE* in, std::FILE* prompts, std::string_view name)
{
    // Input that is not a terminal, such as a pipe or a redirected file, gives one line with no
    // prompt and no second entry.
    const int fd = fileno(in);
    if (!isatty(fd))
        return ReadLine(in);
    // Lives until the function returns or throws, so echo comes back only after both lines are
    // read.
    const HiddenInput hidden(fd);
    // %.*s prints exactly the bytes of the view, because a string_view need not end in NUL.
    std::fprintf(prompts, "Password for %.*s: ", int(name.size()), name.data());
    // Flushed so the prompt shows before fgetc blocks waiting for input.
    std::fflush(prompts);
    std::string first = ReadLine(in);
    std::fputs("Password again: ", prompts);
    std::fflush(prompts);
    std::string second = ReadLine(in);
    // Both copies are wiped once compared, except the first copy on success, which is returned to
    // the caller unwiped.
    const bool same = first == second;
    Forget(second);
    if (!same) {
        Forget(first);
        throw AccountError("the two passwords differ; nothing was changed");
    }
    return first;
}

bool AddUser(const std::string& path, std::string_view name, std::string_view password)
{
    if (!IsValidUserName(name))
        throw AccountError("a user name is 1 to 64 letters, digits, \".\", \"_\" or \"-\"");
    if (const std::string problem = PasswordProblem(password); !problem.empty())
        throw AccountError(problem + "; nothing was changed");
    std::error_code error;
    // The error_code overload of exists does not throw. A missing file, or one whose state cannot
    // be checked, starts from empty text, so adding the first user creates the file.
    const std::string text = std::filesystem::exists(path, error) ? ReadFile(path) : std::string();
    // WithoutUser is used only to learn whether the name already has a line; its text is
    // discarded.
    const bool isNew = !WithoutUser(text, name);
    const std::string changed = WithUser(text, name, HashPassword(password));
    // The server's own parser checks the changed text before anything is written, so text it would
    // refuse leaves the file untouched.
    CheckParses(path, changed);
    WriteUsersFile(path, changed);
    return isNew;
}

void RemoveUser(const std::string& path, std::string_view name)
{
    if (!IsValidUserName(name))
        throw AccountError("a user name is 1 to 64 letters, digits, \".\", \"_\" or \"-\"");
    // Unlike AddUser, a missing file makes ReadFile throw here.
    const std::optional<std::string> changed = WithoutUser(ReadFile(path), name);
    if (!changed)
        throw AccountError("the users file " + path + " has no user \"" + std::string(name) + "\"");
    // A file that names no user would be refused, and a running server
    // would keep the users it had: the last one stays.
    CheckParses(path, *changed);
    WriteUsersFile(path, *changed);
}

} // namespace refserver
