/*
 * Builds the five windows and wires them together. The server settings go to the main window and
 * the two dialogs that talk to a server, and Form1 and Form2 share the progress window by pointer.
 * The input gate is made last, once the close buttons it watches exist.
 */
#include "window_set.h"

#include "error_handler.h"
#include "fonts.h"
#include "accessibility.h"

#include <QApplication>
#include <QPushButton>

WindowSet::WindowSet(ServerSettings server)
{
    // These are read out first because `server` is moved into Form1 below and must not be read
    // after that.
    const QString base = server.baseAddress;
    const QString callBase = server.callBaseAddress.isEmpty() ? base : server.callBaseAddress;
    const QString user = server.userName;
    const QString password = server.password;
    const QStringList handlers = server.callHandlers;
    const QString ownHandler = server.ownHandler;
    const QString caFile = server.caFile;
    Form1 = std::make_unique<TForm1>(std::move(server));
    Form5Holder = std::make_unique<TForm5>();
    Form5 = Form5Holder.get();
    Form1->Form5 = Form5;
    Form2 = std::make_unique<TForm2>(Form1.get(), Form5, base, user, password, Form1.get());
    Form3 = std::make_unique<TForm3>(Form1.get());
    Form4 = std::make_unique<TForm4>(callBase, user, password, handlers, Form1.get(), ownHandler);
    for (HttpClient* client : {&Form1->IdHTTP1, &Form2->IdHTTP1, &Form4->IdHTTP1})
        client->setCaFile(caFile);
    Form1->Form2 = Form2.get();
    Form1->Form4 = Form4.get();
    Form1->Form3 = Form3.get();
    SetProgressWindowCloser([form5 = Form5] { form5->close(); });
    InputGate = std::make_unique<WaitInputGate>(
        Form1.get(), std::vector<QWidget*>{Form1->BitBtn1, Form1->BitBtn2});
}

void WindowSet::SetCredentials(const QString& userName, const QString& password)
{
    for (HttpClient* client : {&Form1->IdHTTP1, &Form2->IdHTTP1, &Form4->IdHTTP1})
        client->setCredentials(userName, password);
}

WindowSet::~WindowSet()
{
    // The closer holds a raw pointer to Form5, and the gate's destructor unhooks its handlers, so
    // both go before any window. Form5Holder goes last because Form1 and Form2 keep pointers to
    // it.
    SetProgressWindowCloser({});
    InputGate.reset();
    Form4.reset();
    Form3.reset();
    Form2.reset();
    Form1.reset();
    Form5Holder.reset();
}

void PrepareApplication()
{
    RegisterTahoma();
    InstallAccessibility();
    QApplication::setApplicationName(QStringLiteral("tillora"));
    QApplication::setFont(Tahoma(13));
}
