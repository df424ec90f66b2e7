#pragma once

#include "errors.h"

#include <QString>
#include <QStringList>

// The client's settings: where the server is, who the operator is, and the
// call dialog's handler names. Each has a built-in value (compiled in), which
// a system settings file overrides, which the operator's own settings file
// overrides in turn. Every key, its built-in value and its check live in
// client_settings.cpp; the rest of the program reads the typed values here
// and never reads a settings file itself.
//
// A password is never taken from a settings file: a file that holds one is
// refused, and so is one with a value that cannot be right.
struct ClientSettings
{
    // One setting's value and where it came from: the path of the file that
    // set it, or empty when it is the built-in value.
    struct Value
    {
        QString text;
        QString file;
    };

    Value address;     // [server] address
    Value callAddress; // [server] call_address
    Value caFile;      // [server] ca_file
    Value user;        // [server] user
    Value handlers;    // [calls] handlers, names joined with ";"
    Value handler;     // [calls] handler: the operator's own, preselected

    QStringList handlerNames() const { return handlers.text.split(u';'); }
    // The password compiled in for the built-in user name, when the user
    // name is still that one; empty otherwise.
    QString builtInPassword() const;

    // `key=value  (from …)` lines for `tillora --settings`; no password.
    QStringList describe() const;
};

// The settings files, most important first: the operator's own, then the
// system's in the order of $XDG_CONFIG_DIRS.
struct SettingsFiles
{
    QString user;
    QStringList system;
    static SettingsFiles Standard();
};

// A settings file the client cannot start with; the message names the file
// and the key, and says what to do.
class SettingsRefused : public TilloraError
{
public:
    using TilloraError::TilloraError;
};

// Reads the settings. Raises SettingsRefused; each unknown key adds one line
// to `warnings`.
ClientSettings ReadClientSettings(const SettingsFiles& files, QStringList& warnings);
