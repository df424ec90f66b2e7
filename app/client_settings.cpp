/*
 * Reads the client's settings from the operator's file and the system's files, checks every value,
 * and lays them over the compiled-in values. ReadFile refuses a whole file for a password key or a
 * bad value and only warns about unknown keys; a key's check may also rewrite the value it
 * accepts. ReadClientSettings stacks the files as layers, most important first, and takes each
 * setting from the first layer that has it. The call address and the preselected handler follow
 * their own rules. Every refusal is a SettingsRefused whose message names the file and the key.
 */
#include "client_settings.h"

#include "settings_file_format.h"
#include "tillora/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QUrl>

#include <functional>
#include <map>

namespace {

using namespace Qt::StringLiterals;

const QString AddressKey = u"server/address"_s;
const QString CallAddressKey = u"server/call_address"_s;
const QString CaFileKey = u"server/ca_file"_s;
const QString UserKey = u"server/user"_s;
const QString HandlersKey = u"calls/handlers"_s;
const QString HandlerKey = u"calls/handler"_s;

// A value as a message may quote it: control characters shown as "?", and
// no longer than a line, since a hostile file could hold anything.
QString Quoted(const QString& value)
{
    // At most 200 characters are shown; a longer value gets an ellipsis inside the closing quote.
    QString shown = value.left(200);
    for (QChar& c : shown)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = u'?';
    return u'"' + shown + (value.size() > 200 ? u"…\""_s : u"\""_s);
}

bool HasControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
}

[[noreturn]] void Refuse(const QString& file, const QString& key, const QString& what)
{
    throw SettingsRefused(u"The settings file %1: the key \"%2\" %3."_s.arg(Quoted(file), key, what));
}

// The checks of one file's values. Each refuses with the file and key named.
using Check = std::function<void(const QString& file, const QString& key, QString& value)>;

void CheckAddress(const QString& file, const QString& key, QString& value)
{
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Strict parsing alone lets more through than a plain address, so spaces are refused too, the
    // scheme must be http or https in any case, a host is required and a literal "://" must
    // appear.
    if (HasControl(value) || value.contains(u' ') || !url.isValid() ||
        (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty() ||
        !value.contains(u"://"_s))
        Refuse(file, key,
               u"must be an address beginning with http:// or https://, not %1"_s.arg(Quoted(value)));
    if (!url.userInfo().isEmpty())
        Refuse(file, key,
               u"holds a user name or password in the address; the user name belongs in "
               "\"server/user\" and the password in the sign-in"_s);
    if (url.hasQuery() || url.hasFragment())
        Refuse(file, key, u"must be an address without a query or fragment, not %1"_s.arg(Quoted(value)));
    while (value.endsWith(u'/'))
        value.chop(1);
}

void CheckCaFile(const QString& file, const QString& key, QString& value)
{
    // An empty value is allowed; a named file must exist and be readable by this process at the
    // time of reading.
    if (value.isEmpty())
        return;
    const QFileInfo info(value);
    if (HasControl(value) || !info.isFile() || !info.isReadable())
        Refuse(file, key, u"names %1, which is not a file this user can read"_s.arg(Quoted(value)));
}

void CheckUser(const QString& file, const QString& key, QString& value)
{
    if (HasControl(value) || value.contains(u':') || value.size() > 256)
        Refuse(file, key,
               u"must be a user name without \":\" or control characters, at most 256 characters"_s);
}

void CheckHandlerName(const QString& file, const QString& key, const QString& name)
{
    if (name.isEmpty())
        Refuse(file, key, u"holds an empty handler name"_s);
    // ";" separates the names in the handlers list, so a name holding one would read as two names.
    if (name.contains(u';') || name.contains(u'=') || HasControl(name))
        Refuse(file, key,
               u"holds the handler name %1; a name may not hold \";\", \"=\" or a control "
               "character"_s.arg(Quoted(name)));
}

void CheckHandlers(const QString& file, const QString& key, QString& value)
{
    // Each name is trimmed before its check, so " Ann ; Bo" is stored as "Ann;Bo"; an empty value,
    // "Ann;;Bo" and a trailing ";" are all refused as holding an empty name.
    QStringList names = value.split(u';');
    for (QString& name : names) {
        name = name.trimmed();
        CheckHandlerName(file, key, name);
    }
    value = names.join(u';');
}

void CheckHandler(const QString& file, const QString& key, QString& value)
{
    if (!value.isEmpty())
        CheckHandlerName(file, key, value);
}

// Every key a settings file may hold, with its check.
const std::map<QString, Check>& KnownKeys()
{
    static const std::map<QString, Check> keys = {
        {AddressKey, CheckAddress},   {CallAddressKey, CheckAddress}, {CaFileKey, CheckCaFile},
        {UserKey, CheckUser},         {HandlersKey, CheckHandlers},   {HandlerKey, CheckHandler},
    };
    return keys;
}

using FileValues = std::map<QString, QString>;

// The checked values of one file; nothing when the file does not exist.
FileValues ReadFile(const QString& path, QStringList& warnings)
{
    FileValues values;
    if (!QFileInfo::exists(path))
        return values;
    // The file is opened once first so that an unreadable file is reported with the system's
    // reason.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        throw SettingsRefused(u"The settings file %1 cannot be read: %2."_s.arg(Quoted(path), probe.errorString()));
    probe.close();

    QSettings file(path, SettingsFileFormat());
    const QStringList keys = file.allKeys();
    if (file.status() != QSettings::NoError) {
        const QString problem = LastSettingsFormatProblem();
        throw SettingsRefused(u"The settings file %1 cannot be read: %2."_s.arg(
            Quoted(path), problem.isEmpty() ? u"it is not a settings file"_s : problem));
    }
    // Every key is scanned for "password", in any case, before any value is checked, so such a
    // file is refused even when it also holds unknown keys or bad values.
    for (const QString& key : keys) {
        if (key.contains(u"password"_s, Qt::CaseInsensitive))
            throw SettingsRefused(
                u"The settings file %1 holds a password (the key \"%2\"). Passwords are never "
                "kept in settings files: remove that line. Each operator types the password "
                "in the sign-in, and may let the system keyring remember it."_s.arg(Quoted(path), key));
    }
    for (const QString& key : keys) {
        const auto known = KnownKeys().find(key);
        if (known == KnownKeys().end()) {
            warnings << u"tillora: the settings file %1 has the unknown key %2; it is ignored."_s.arg(
                Quoted(path), Quoted(key));
            continue;
        }
        QString value = file.value(key).toString();
        // The check throws to refuse the file, or leaves value, rewritten or not, to be stored.
        known->second(path, key, value);
        values[key] = value;
    }
    return values;
}

struct Layer
{
    QString path;
    FileValues values;
};

// The value of `key` from the most important file that sets it, else built in.
ClientSettings::Value Effective(const std::vector<Layer>& layers, const QString& key,
                                const QString& builtIn)
{
    // The user file comes first. If it sets server/user=ann and a system file sets bob, the result
    // is ann, credited to the user file.
    for (const Layer& layer : layers) {
        const auto it = layer.values.find(key);
        if (it != layer.values.end())
            return {it->second, layer.path};
    }
    return {builtIn, QString()};
}

QString BuiltInAddress(const QString& address)
{
    QString value = address;
    while (value.endsWith(u'/'))
        value.chop(1);
    return value;
}

} // namespace

SettingsFiles SettingsFiles::Standard()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString configHome = env.value(u"XDG_CONFIG_HOME"_s);
    if (configHome.isEmpty() || !QFileInfo(configHome).isAbsolute())
        configHome = env.value(u"HOME"_s) + u"/.config"_s;
    QString configDirs = env.value(u"XDG_CONFIG_DIRS"_s);
    if (configDirs.isEmpty())
        configDirs = u"/etc/xdg"_s;

    SettingsFiles files;
    files.user = configHome + u"/Tillora/tillora.conf"_s;
    // "/etc/xdg:conf::/opt/xdg" yields /etc/xdg/Tillora/tillora.conf then
    // /opt/xdg/Tillora/tillora.conf, because empty and relative entries are skipped.
    for (const QString& dir : configDirs.split(u':', Qt::SkipEmptyParts))
        if (QFileInfo(dir).isAbsolute())
            files.system << dir + u"/Tillora/tillora.conf"_s;
    return files;
}

ClientSettings ReadClientSettings(const SettingsFiles& files, QStringList& warnings)
{
    std::vector<Layer> layers;
    // Every file is read and checked, even where a more important file sets the same keys, so a
    // bad system file is refused either way.
    layers.push_back({files.user, ReadFile(files.user, warnings)});
    for (const QString& path : files.system)
        layers.push_back({path, ReadFile(path, warnings)});

    ClientSettings s;
    s.address = Effective(layers, AddressKey, BuiltInAddress(tillora::settings::ServerBaseAddress));
    // The call address comes from the most important file that names either
    // address: a file that moves the clients to another server and says
    // nothing of the call address moves the call saves too.
    s.callAddress = {BuiltInAddress(tillora::settings::CallServerBaseAddress), QString()};
    for (const Layer& layer : layers) {
        const auto call = layer.values.find(CallAddressKey);
        const auto main = layer.values.find(AddressKey);
        if (call != layer.values.end()) {
            s.callAddress = {call->second, layer.path};
            break;
        }
        if (main != layer.values.end()) {
            s.callAddress = {main->second, layer.path};
            break;
        }
    }
    s.caFile = Effective(layers, CaFileKey, tillora::settings::CaFile);
    s.user = Effective(layers, UserKey, tillora::settings::HttpUser);
    s.handlers = Effective(layers, HandlersKey, tillora::settings::CallHandlers.join(u';'));
    s.handler = Effective(layers, HandlerKey, QString());
    // With no handler set, the first handler name is taken and credited to the file that set the
    // handlers. A handler set anywhere must be among the handler names in force, or the settings
    // are refused.
    if (s.handler.text.isEmpty()) {
        s.handler = {s.handlerNames().constFirst(), s.handlers.file};
    } else if (!s.handlerNames().contains(s.handler.text)) {
        Refuse(s.handler.file.isEmpty() ? u"(built in)"_s : s.handler.file, HandlerKey,
               u"names %1, who is not among the handlers %2"_s.arg(Quoted(s.handler.text),
                                                                   Quoted(s.handlers.text)));
    }
    return s;
}

QString ClientSettings::builtInPassword() const
{
    // Only the name is compared, so a settings file that sets the built-in user name still gets
    // the built-in password.
    return user.text == tillora::settings::HttpUser ? tillora::settings::HttpPassword : QString();
}

QStringList ClientSettings::describe() const
{
    const auto line = [](const QString& key, const Value& v) {
        return u"%1=%2  (from %3)"_s.arg(key, v.text, v.file.isEmpty() ? u"built in"_s : v.file);
    };
    return {line(AddressKey, address), line(CallAddressKey, callAddress), line(CaFileKey, caFile),
            line(UserKey, user),       line(HandlersKey, handlers),       line(HandlerKey, handler)};
}
