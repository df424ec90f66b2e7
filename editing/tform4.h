#pragma once

#include "http_client.h"
#include "save_abandoning.h"

#include <QDialog>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// Form4: the call record dialog (modal, created once and reused). The
// customer's ID travels in Tag. The handler and the direction keep their
// state between uses; the note only until it is saved or the dialog opens
// for another customer.
class TForm4 : public QDialog, public SaveAbandoning
{
    Q_OBJECT
public:
    static constexpr int ResultOk = 1;
    static constexpr int ResultCancel = 2;

    // The client answers a challenge with the main window's user name and password.
    // `ownHandler`, the operator's own entry of `handlers`, is preselected; the
    // first entry when it is empty.
    TForm4(QString callServerBaseAddress, QString userName, QString password, QStringList handlers,
           QWidget* parent = nullptr, const QString& ownHandler = {});

    int Tag = 0;
    HttpClient IdHTTP1; // the dialog's own client: no transfer events

    QLabel *Label1, *Label2;
    QComboBox* ComboBox1;
    QRadioButton *RadioButton1, *RadioButton2;
    QPlainTextEdit* Memo1;
    QPushButton *Button1, *Button2;

    void Button1Click(); // cancel
    void Button2Click(); // save the call

    // The four request fields, in order.
    QStringList RequestFields() const;

    bool AbandonSave() override;
    bool SaveAbandoned() const override { return m_saveAbandoned; }

    // A save of this showing failed after the server had received it: the
    // call may be stored although the dialog stays open.
    bool ReloadNeeded() const { return m_reloadNeeded; }

public Q_SLOTS:
    void reject() override; // the close box cancels

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString m_callServerBaseAddress;
    bool m_saveAbandoned = false;
    bool m_reloadNeeded = false;
    QString m_requestId; // one per showing, sent by every save of it
    std::optional<int> m_noteFor; // the customer whose call the note was typed for
};
