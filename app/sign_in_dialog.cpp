/*
 * Builds a modal sign-in form that shows the server address read-only and asks for the user name
 * and password. UpdateOk is connected to both editable fields and also runs once during
 * construction, so OK is enabled only while the trimmed user name and the password are both
 * non-empty. setKeyringUnavailable disables the remember box, and remember() then reports false.
 */
#include "sign_in_dialog.h"

#include "fonts.h"
#include "named.h"
#include "screen_centre.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SignInDialog::SignInDialog(const QString& serverAddress, const QString& userName, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"SignInDialog"_s);
    setWindowTitle(u"Sign In"_s);
    setFont(Tahoma(11));
    setModal(true);

    ServerAddress = Named(new QLineEdit(serverAddress, this), "ServerAddress");
    ServerAddress->setReadOnly(true);
    ServerAddress->setMinimumWidth(300);
    UserName = Named(new QLineEdit(userName, this), "UserName");
    Password = Named(new QLineEdit(this), "Password");
    Password->setEchoMode(QLineEdit::Password);
    RememberPassword = Named(new QCheckBox(u"Remember on this computer"_s, this), "RememberPassword");
    Buttons = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this),
                    "Buttons");

    auto* form = new QFormLayout;
    form->addRow(u"Server:"_s, ServerAddress);
    form->addRow(u"&User name:"_s, UserName);
    form->addRow(u"&Password:"_s, Password);
    form->addRow(QString(), RememberPassword);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Buttons);
    // The dialog keeps the layout's size hint and cannot be resized by the operator.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(UserName, &QLineEdit::textChanged, this, &SignInDialog::UpdateOk);
    connect(Password, &QLineEdit::textChanged, this, &SignInDialog::UpdateOk);
    UpdateOk();

    // Focus goes to the first field the operator still has to fill.
    if (userName.isEmpty())
        UserName->setFocus();
    else
        Password->setFocus();
    adjustSize();
    CentreOnScreen(this);
}

void SignInDialog::setKeyringUnavailable(const QString& why)
{
    RememberPassword->setChecked(false);
    RememberPassword->setEnabled(false);
    RememberPassword->setToolTip(u"Cannot remember the password: %1."_s.arg(why));
}

QString SignInDialog::userName() const
{
    // Trimmed as in UpdateOk, so a name of only spaces never passes. The password is returned
    // exactly as typed, surrounding spaces included.
    return UserName->text().trimmed();
}

QString SignInDialog::password() const
{
    return Password->text();
}

bool SignInDialog::remember() const
{
    // A box disabled by setKeyringUnavailable never counts, even if it was checked before.
    return RememberPassword->isEnabled() && RememberPassword->isChecked();
}

void SignInDialog::UpdateOk()
{
    Buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(!UserName->text().trimmed().isEmpty() && !Password->text().isEmpty());
}
