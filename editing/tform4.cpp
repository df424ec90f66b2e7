/*
 * Records a call for the customer whose ID is in Tag. The operator picks a handler and a
 * direction, and types a note. Saving posts these as form fields, with a per-showing request ID,
 * to the call server's save-call address. Each showing resets the abandon and reload flags. The
 * note survives a reopen only for the same customer. Success shows the server's reply, closes with
 * ResultOk and clears the note. Failures leave as exceptions from Button2Click, and m_reloadNeeded
 * marks a save that may already be stored.
 */
#include "tform4.h"

#include "endpoints.h"
#include "error_handler.h"
#include "errors.h"
#include "fonts.h"
#include "message_boxes.h"
#include "named.h"
#include "screen_centre.h"
#include "write_requests.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

TForm4::TForm4(QString callServerBaseAddress, QString userName, QString password,
               QStringList handlers, QWidget* parent, const QString& ownHandler)
    : QDialog(parent), IdHTTP1(std::move(userName), std::move(password)),
      m_callServerBaseAddress(std::move(callServerBaseAddress))
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Tillora Call Record"));
    setFixedSize(688, 491);
    setFont(Tahoma(11));
    setModal(true);

    const QFont bold = Tahoma(11, true);
    Label1 = Named(new QLabel(QStringLiteral("Call Handler"), this), "Label1");
    Label1->setFont(bold);
    Label1->move(16, 16);
    Label1->adjustSize();

    ComboBox1 = Named(new QComboBox(this), "ComboBox1");
    ComboBox1->setEditable(false);
    ComboBox1->addItems(handlers);
    // indexOf gives -1 when ownHandler is empty or not in the list, and max turns that into 0, the
    // first entry.
    ComboBox1->setCurrentIndex(std::max(0, int(handlers.indexOf(ownHandler))));
    ComboBox1->setGeometry(16, 35, 225, 21);

    RadioButton1 = Named(new QRadioButton(QStringLiteral("Incoming Call"), this), "RadioButton1");
    RadioButton1->setFont(bold);
    RadioButton1->setGeometry(312, 37, 113, 17);
    // The two radio buttons share this dialog as parent, so Qt keeps them mutually exclusive and
    // Incoming starts checked.
    RadioButton1->setChecked(true);
    RadioButton2 = Named(new QRadioButton(QStringLiteral("Outgoing Call"), this), "RadioButton2");
    RadioButton2->setFont(bold);
    RadioButton2->setGeometry(472, 37, 113, 17);

    Label2 = Named(new QLabel(QStringLiteral("Conversation Details"), this), "Label2");
    Label2->setFont(bold);
    Label2->move(16, 101);
    Label2->adjustSize();

    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setGeometry(16, 120, 657, 313);
    Memo1->setTabChangesFocus(false); // Tab types a tab into the notes

    Button1 = Named(new QPushButton(QStringLiteral("Cancel"), this), "Button1");
    Button1->setGeometry(488, 448, 75, 25);
    Button2 = Named(new QPushButton(QStringLiteral("Save Call"), this), "Button2");
    Button2->setGeometry(592, 448, 75, 25);
    // Neither button answers Enter.
    for (QPushButton* b : {Button1, Button2}) {
        // QDialog would otherwise make a focused push button the default.
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // Both handlers are run through Guarded with the dialog rather than called directly;
    // Button2Click reports its failures by throwing.
    connect(Button1, &QPushButton::clicked, this, [this] { Guarded(this, [this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Guarded(this, [this] { Button2Click(); }); });

    setTabOrder(ComboBox1, RadioButton1);
    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, Memo1);
    setTabOrder(Memo1, Button1);
    setTabOrder(Button1, Button2);
}

void TForm4::reject()
{
    // Escape never gets here because keyPressEvent swallows it, so this is reached from the close
    // box. The dialog ends with ResultCancel (2), not QDialog's Rejected (0).
    Button1Click();
}

bool TForm4::AbandonSave()
{
    // With no request in flight nothing changes and false is returned.
    if (!IdHTTP1.busy())
        return false;
    // The flag is set before the client is told to abandon, so SaveAbandoned already reads true
    // when the pending PostWrite returns or throws.
    m_saveAbandoned = true;
    IdHTTP1.abandon();
    return true;
}

void TForm4::showEvent(QShowEvent* event)
{
    m_saveAbandoned = false;
    m_reloadNeeded = false;
    // Every save retried within one showing reuses this ID. A server that already stored it
    // answers 409, which Button2Click turns into RefusedWrite.
    m_requestId = NewRequestId();
    // One customer's notes must not go onto another's call.
    if (m_noteFor != Tag)
        Memo1->clear();
    m_noteFor = Tag;
    QDialog::showEvent(event);
    CentreOnScreen(this);
}

void TForm4::keyPressEvent(QKeyEvent* event)
{
    // Neither button answers Escape (nor Enter): the dialog ignores it.
    if (event->key() == Qt::Key_Escape) {
        // Accepting it here keeps it from QDialog::keyPressEvent, which would call reject and
        // cancel.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QStringList TForm4::RequestFields() const
{
    QString text = Memo1->toPlainText();
    // For example "a\nb" is sent as "a\r\nb".
    text.replace(u'\n', QStringLiteral("\r\n")); // line breaks travel as CR LF
    // The order is ID, direction, Handler, textarea; Button2Click appends RequestId after these
    // four.
    return {QStringLiteral("ID=") + QString::number(Tag),
            RadioButton1->isChecked() ? QStringLiteral("direction=Incoming")
                                      : QStringLiteral("direction=Outgoing"),
            QStringLiteral("Handler=") + ComboBox1->currentText(),
            QStringLiteral("textarea=") + text};
}

void TForm4::Button1Click()
{
    done(ResultCancel);
}

void TForm4::Button2Click()
{
    if (!isVisible())
        return; // a click that arrives after the dialog ended saves nothing
    // The call list has no escape for its two terminators: a note holding one
    // would break the list for every user, so nothing is sent.
    const QString note = Memo1->toPlainText();
    // The check runs on the note as typed, before any line-break conversion.
    if (note.contains(QChar(0x00A9)) || note.contains(QChar(0x00AE))) {
        Memo1->setFocus();
        throw TilloraError(QStringLiteral("The field \"%1\" contains \u00A9 or \u00AE, which the "
                                          "call list cannot carry. Nothing was saved")
                               .arg(Label2->text()));
    }
    QString reply;
    try {
        reply = PostWrite(IdHTTP1, Endpoints::Address(m_callServerBaseAddress, Endpoints::SaveCall),
                          RequestFields() << QStringLiteral("RequestId=") + m_requestId);
    } catch (const HttpStatusError& e) {
        if (e.status() == 409)
            throw RefusedWrite(e); // an earlier save of this showing was stored
        throw;
    } catch (const WriteMayBeStored&) {
        // The request may have reached the server, so the owner learns through ReloadNeeded while
        // the dialog stays open for another try.
        m_reloadNeeded = true;
        throw;
    }
    m_reloadNeeded = false;
    // The reply is shown while the dialog is still open, so the box sits over it.
    MessageBoxes::Show(MessageBoxes::Kind::Information, reply, this);
    done(ResultOk);
    // m_noteFor still equals Tag, so without this a reopen for the same customer would show the
    // saved note again.
    Memo1->clear(); // stored: the next call starts a note of its own
}
