/*
 * Reads INI-style settings files for QSettings through a format that SettingsFileFormat()
 * registers once. QSettings calls ReadFile, which reads at most one byte past the size limit and
 * passes the bytes to ReadSettingsText. That function decodes UTF-8, walks the lines while
 * tracking the current group, and leaves any refusal in one function-static string that
 * LastSettingsFormatProblem() returns. ReadValue splits each value from its trailing comment. The
 * writer always fails.
 */
#include "settings_file_format.h"

#include <QIODevice>
#include <QStringDecoder>

namespace {

using namespace Qt::StringLiterals;

// Far more than any settings file needs; a larger one is not one of ours.
constexpr qint64 MostSettingsBytes = 64 * 1024;

// Created on first use and shared by every read; ReadFile clears it first, so a successful read
// leaves it empty.
QString& Problem()
{
    static QString problem;
    return problem;
}

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool StartsComment(QChar c)
{
    return c == u';' || c == u'#';
}

// What follows a group header or a quoted value: blanks, then nothing or a comment.
bool OnlyCommentLeft(QStringView rest)
{
    rest = rest.trimmed();
    return rest.isEmpty() || StartsComment(rest.front());
}

// A quoted value is taken verbatim up to the next quote, so it cannot itself hold a quote. An
// unquoted value ends at the first ";" or "#" that opens the text or follows a blank: "Anna;Ben #
// x" gives "Anna;Ben".
bool ReadValue(QStringView text, QString& value, QString& problem)
{
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.sliced(1);
    if (text.startsWith(u'"')) {
        const qsizetype close = text.indexOf(u'"', 1);
        if (close < 0) {
            problem = u"a quoted value has no closing quote"_s;
            return false;
        }
        if (!OnlyCommentLeft(text.sliced(close + 1))) {
            problem = u"text follows a quoted value"_s;
            return false;
        }
        value = text.sliced(1, close - 1).toString();
        return true;
    }
    qsizetype end = text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (StartsComment(text[i]) && (i == 0 || IsBlank(text[i - 1]))) {
            end = i;
            break;
        }
    }
    value = text.first(end).trimmed().toString();
    return true;
}

bool ReadFile(QIODevice& device, QSettings::SettingsMap& values)
{
    Problem().clear();
    // Reading one byte past the limit lets ReadSettingsText tell a file of exactly the limit from
    // a larger one.
    const QByteArray text = device.read(MostSettingsBytes + 1);
    return ReadSettingsText(text, values, Problem());
}

bool WriteNothing(QIODevice&, const QSettings::SettingsMap&)
{
    return false; // the program never writes its settings
}

} // namespace

bool ReadSettingsText(const QByteArray& bytes, QSettings::SettingsMap& values, QString& problem)
{
    if (bytes.size() > MostSettingsBytes) {
        problem = u"it is larger than %1 bytes"_s.arg(MostSettingsBytes);
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // An invalid byte sequence sets the error flag, so the whole file is refused rather than read
    // with replacement characters.
    if (decoder.hasError()) {
        problem = u"it is not UTF-8 text"_s;
        return false;
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    QString group;
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QStringView line = lines[n];
        if (line.endsWith(u'\r'))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || StartsComment(line.front()))
            continue;
        const QString where = u"line %1: "_s.arg(n + 1);
        if (line.front() == u'[') {
            const qsizetype close = line.indexOf(u']');
            const QStringView name = close < 0 ? QStringView() : line.sliced(1, close - 1).trimmed();
            if (close < 0 || name.isEmpty() || name.contains(u'/') ||
                !OnlyCommentLeft(line.sliced(close + 1))) {
                problem = where + u"a group must be written [name]"_s;
                return false;
            }
            group = name.toString();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        const QStringView key = equals < 0 ? QStringView() : line.first(equals).trimmed();
        // "/" joins group and key in the map, so it is refused inside either one.
        if (key.isEmpty() || key.contains(u'/')) {
            problem = where + u"expected key=value, a [group] or a comment"_s;
            return false;
        }
        QString value;
        if (!ReadValue(line.sliced(equals + 1), value, problem)) {
            problem.prepend(where);
            return false;
        }
        // A later duplicate of a key in the same group replaces the earlier value. Keys before any
        // header carry no group prefix.
        values.insert(group.isEmpty() ? key.toString() : group + u'/' + key.toString(), value);
    }
    return true;
}

QSettings::Format SettingsFileFormat()
{
    // Registered only on the first call; later calls return the same format.
    static const QSettings::Format format =
        QSettings::registerFormat(u"conf"_s, ReadFile, WriteNothing, Qt::CaseSensitive);
    return format;
}

QString LastSettingsFormatProblem()
{
    return Problem();
}
