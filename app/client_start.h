#pragma once

#include "client_settings.h"
#include "operator_sign_in.h"
#include "tform1.h"
#include "window_set.h"

// The client's start: its settings, the operator's sign-in, the windows.

// The window set's settings from the client's settings (the password is
// not among them: it comes from the sign-in).
ServerSettings ServerSettingsFrom(const ClientSettings& settings);

// The windows and the operator's sign-in of one run of the client.
class ClientSession
{
public:
    explicit ClientSession(const ClientSettings& settings);
    ~ClientSession();

    // Signs the operator in, then shows the main window, which starts the
    // loads. False when the operator cancelled the sign-in.
    bool Start();

    WindowSet windows;
    OperatorSignIn signIn;
};

// The whole program: `tillora` opens the windows, `tillora --settings`
// prints the settings in force and where each came from. A settings file
// that cannot be used ends it with status 2, naming the file and the key.
int RunClient(int argc, char** argv);
