#pragma once

#include <QSettings>
#include <QString>

// The format of the settings files, for QSettings: INI as administrators
// write it. A ";" or "#" at the start of a line, or after a blank, begins a
// comment; a ";" inside a value belongs to it, so that a list such as
// "handlers=Anna;Ben" reads whole (Qt's own INI reader would stop at the
// ";" and split at ","). A value may be put in double quotes. Keys are read
// as "group/key"; nothing is ever written.
QSettings::Format SettingsFileFormat();

// Why the last file read in this format was refused (a line that is neither
// a group, a key nor a comment; text that is not UTF-8; a file too large),
// for the message that names the file.
QString LastSettingsFormatProblem();

// The reading itself, for tests: the "group/key" values of `text`, or false
// with `problem` set.
bool ReadSettingsText(const QByteArray& text, QSettings::SettingsMap& values, QString& problem);
