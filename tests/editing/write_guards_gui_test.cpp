// The write guards in the real dialogs against the reference server: a save
// over a customer another operator changed, the same record read over both
// charsets, a server that ignores the guards, and saves whose answers are
// lost after the server stored them.

#include "gui_fixture.h"

#include "cutting_proxy.h"
#include "error_handler.h"
#include "http_client.h"
#include "list_format.h"
#include "scripted_server.h"
#include "tform1.h"
#include "tform2.h"
#include "tform4.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCommandLinkButton>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <ostream>

// Lets gtest print a QString in a failed comparison as its text in double quotes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace Qt::StringLiterals;

// Places the chosen customer second of three. The tests click list entry 1 and expect it to be
// this customer. After one addition the list count is 3 + 1 = 4.
std::vector<refserver::Customer> Named(const std::string& last, const std::string& first)
{
    return {MakeCustomer("Adams", "Al"), MakeCustomer(last, first), MakeCustomer("Carter", "Cy")};
}

// Searches both the active and the dormant lists and keeps every match. A customer stored twice
// therefore gives a size of 2, which is how the retry tests detect a duplicate.
std::vector<refserver::Customer> WithLastName(refserver::Store& store, const std::string& ln)
{
    std::vector<refserver::Customer> found;
    for (const auto& list : {store.activeCustomers(), store.dormantCustomers()})
        for (const auto& c : list)
            if (c.ln == ln)
                found.push_back(c);
    return found;
}

// EXPECT_EQ rather than ASSERT_EQ lets the test go on and report more. With no match, a default
// Customer is returned so later comparisons fail instead of the test crashing.
refserver::Customer Only(refserver::Store& store, const std::string& ln)
{
    const auto found = WithLastName(store, ln);
    EXPECT_EQ(found.size(), 1u) << ln;
    return found.empty() ? refserver::Customer{} : found.front();
}

// Reorders a stored date of the form year-month-day into month/day/year. It takes characters 5–6
// for the month, 8–9 for the day and 0–3 for the year. An absent date becomes the blank slash
// pattern.
QString DateField(const std::optional<std::string>& date)
{
    if (!date)
        return u"  /  /    "_s;
    const QString d = QString::fromStdString(*date);
    return d.mid(5, 2) + u'/' + d.mid(8, 2) + u'/' + d.left(4);
}

// Another operator's save of `c`, as a plain client without the guards sends it.
void SaveAsAnotherOperator(const GuiFixture& fixture, const refserver::Customer& c)
{
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    // A fresh client with no loaded record sends no guard. The server therefore stores whatever it
    // is given, as an operator on an unguarded client would.
    HttpClient other;
    // Every field of `c` is posted, not only the changed ones, so the stored record ends up equal
    // to `c`.
    other.Post(fixture.baseAddress() + u"/manage/modify.php"_s,
               {u"ID="_s + QString::number(c.id),
                u"txtLN="_s + text(c.ln),
                u"txtFN="_s + text(c.fn),
                u"txtBN="_s + text(c.bn),
                u"txtAD="_s + text(c.ad),
                u"txtCY="_s + text(c.cy),
                u"txtST="_s + text(c.st),
                u"txtZP="_s + text(c.zp),
                u"txtP1="_s + text(c.p1),
                u"txtP2="_s + text(c.p2),
                u"txtEM="_s + text(c.em),
                u"txtHO="_s + text(c.ho),
                u"txtDV="_s + text(c.dv),
                u"txtPM="_s + text(c.pm),
                u"txtSN="_s + text(c.sn),
                u"txtPK="_s + text(c.pk),
                u"txtBD="_s + DateField(c.bd),
                u"txtDD="_s + DateField(c.dd),
                u"txtPD="_s + DateField(c.pd),
                u"txtANI="_s + DateField(c.ani),
                u"txtACT="_s + QString::number(c.act)});
}

// Types over a field's text as an operator does: all of it selected, then
// the keys.
void Retype(QLineEdit* field, const QString& text)
{
    // Ctrl+A selects the whole text, so the typed keys replace it rather than append to it.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

TEST(SaveConflictTest, ASaveOverAnotherOperatorsChangeIsHeldBackUntilSavedAgain)
{
    GuiFixture fixture(Named("Baker", "Bo"));
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    // Selects Baker, the middle entry that Named placed at position 1.
    ClickListEntry(form, 1);

    // The first lambda opens the edit dialog from the main form. The second runs while the dialog
    // is shown, so the other operator's save lands after the dialog loaded its record.
    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
        [&] {
            // The first operator stores a new telephone number meanwhile.
            refserver::Customer changed = Only(fixture.store(), "Baker");
            // Exactly these two fields change, and the warning must list exactly these two.
            changed.p1 = "3025550199";
            changed.em = "new@example.com";
            SaveAsAnotherOperator(fixture, changed);
            // The record text after the other save is the reference both for the store and for the
            // digest the dialog adopts.
            const std::string afterOther = refserver::CustomerRecordText(changed);

            Retype(d.txtAD, u"9 Oak Rd"_s);
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            // A refused save keeps the dialog open so nothing the operator typed is lost.
            ASSERT_TRUE(d.isVisible());
            ASSERT_EQ(fixture.otherBoxes.size(), 1);
            const QString box = fixture.otherBoxes[0];
            EXPECT_TRUE(box.startsWith(u"Another operator changed this customer after this window "
                                       "was opened. Changed: Phone 1 (Pref), Email @."_s))
                << box.toStdString();
            EXPECT_TRUE(box.contains(u"Nothing was saved"_s)) << box.toStdString();
            EXPECT_TRUE(fixture.errorBoxes.isEmpty())
                << fixture.errorBoxes.join(u'\n').toStdString();
            // The guarded save wrote nothing, so the store still holds the other operator's record
            // byte for byte.
            EXPECT_EQ(refserver::CustomerRecordText(Only(fixture.store(), "Baker")), afterOther)
                << "nothing overwritten";
            // Everything typed stays, the stale telephone number included.
            EXPECT_EQ(d.txtAD->text(), u"9 Oak Rd");
            // The dialog still shows the value it loaded, not the other operator's number.
            EXPECT_EQ(d.txtP1->text(), u"3025550100");
            // After the refusal the dialog's digest is the SHA-256 hex of the record now stored.
            // The next save is therefore checked against the current record and passes.
            EXPECT_EQ(
                d.LoadedDigest().value_or(QString()),
                QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(afterOther),
                                                             QCryptographicHash::Sha256)
                                        .toHex()));

            // Saved again: the operator overwrites deliberately.
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_EQ(d.result(), TForm2::ResultSaved);
    // The second, deliberate save raises no further warning.
    EXPECT_EQ(fixture.otherBoxes.size(), 1);
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    const refserver::Customer stored = Only(fixture.store(), "Baker");
    EXPECT_EQ(stored.ad, "9 Oak Rd");
    // The dialog's stale phone and email overwrite the other operator's change, because the
    // operator chose to save again.
    EXPECT_EQ(stored.p1, "3025550100");
    EXPECT_EQ(stored.em, "x@example.com");
    EXPECT_EQ(form.SelectedPosition(), 1);
    // The main list is fetched again after the save, so row 1 shows the new address.
    EXPECT_EQ(form.Customers.AD(1), u"9 Oak Rd") << "the list is reloaded";
}

TEST(SaveConflictTest, CancelAfterARefusedSaveShowsTheOtherOperatorsRecord)
{
    GuiFixture fixture(Named("Baker", "Bo"));
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    ClickListEntry(form, 1);

    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
        [&] {
            refserver::Customer changed = Only(fixture.store(), "Baker");
            // Only the city differs from the loaded record, so the save of the address change is
            // refused.
            changed.cy = "Lewes";
            SaveAsAnotherOperator(fixture, changed);
            Retype(d.txtAD, u"9 Oak Rd"_s);
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            ASSERT_TRUE(d.isVisible());
            // The second button cancels the dialog after the refusal.
            QTest::mouseClick(d.ButtonGradient2, Qt::LeftButton);
        }));
    EXPECT_EQ(d.result(), TForm2::ResultCancelled);
    EXPECT_EQ(fixture.otherBoxes.size(), 1);
    // The refused save left the address unchanged in the store.
    EXPECT_EQ(Only(fixture.store(), "Baker").ad, "1 Main St");
    EXPECT_EQ(form.SelectedPosition(), 1);
    // Cancel after a refusal reloads the list, so the main form shows the other operator's city.
    EXPECT_EQ(form.Customers.CY(1), u"Lewes");
}

TEST(SaveConflictTest, AccentsAndAmpersandGiveOneDigestOverLatin1AndUtf8)
{
    // The surrounding and doubled spaces, non-ASCII letters and ampersands test whether the digest
    // survives encoding and trimming on the way to the client.
    refserver::Customer accented = MakeCustomer("Müller & Söhne", " Zoë ");
    accented.bn = "Café «Ñandú» & Co  ";
    accented.ad = "Straße 5";
    QStringList digests;
    // The same record is served once in ISO-8859-1 and once in UTF-8. Each run starts its own
    // server and fixture.
    for (const bool latin1 : {true, false}) {
        SCOPED_TRACE(latin1 ? "ISO-8859-1" : "UTF-8");
        refserver::ServerConfig config;
        config.latin1 = latin1;
        GuiFixture fixture(config, {MakeCustomer("Adams", "Al"), accented});
        fixture.start();
        TForm1& form = fixture.form();
        TForm2& d = *fixture.windows->Form2;
        ClickListEntry(form, 1);
        // Taken from the store before the dialog opens, so it is the exact text the digest must
        // cover.
        const std::string record =
            refserver::CustomerRecordText(Only(fixture.store(), accented.ln));
        ASSERT_TRUE(WhileShown(
            d, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
            [&] {
                EXPECT_EQ(d.txtLN->text(), u"Müller & Söhne");
                // Collected per charset, then compared across both runs at the end.
                digests << d.LoadedDigest().value_or(QString());
                Retype(d.txtCY, u"Milford"_s);
                QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
                // The save with this digest passes the guard, which proves the client's digest
                // matches the server's.
                EXPECT_FALSE(d.isVisible());
            }));
        EXPECT_TRUE(fixture.otherBoxes.isEmpty()) << fixture.otherBoxes.join(u'\n').toStdString();
        EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
        EXPECT_EQ(Only(fixture.store(), accented.ln).cy, "Milford");
        // Equal to the SHA-256 hex of the stored record text, whichever charset the server used.
        EXPECT_EQ(digests.back(),
                  QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(record),
                                                               QCryptographicHash::Sha256)
                                          .toHex()));
    }
    ASSERT_EQ(digests.size(), 2);
    // Both runs yield one digest, so the wire charset does not affect it.
    EXPECT_EQ(digests[0], digests[1]);
}

TEST(SaveConflictTest, AServerWithoutTheGuardsStoresTheSaveAsBefore)
{
    refserver::ServerConfig vendor;
    // Turns the guards off in the reference server, so it accepts any save as an unguarded server
    // would.
    vendor.writeGuards = false;
    GuiFixture fixture(vendor, Named("Baker", "Bo"));
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    ClickListEntry(form, 1);

    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
        [&] {
            refserver::Customer changed = Only(fixture.store(), "Baker");
            changed.p1 = "3025550199";
            SaveAsAnotherOperator(fixture, changed);
            Retype(d.txtAD, u"9 Oak Rd"_s);
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            // Without the guards the save is accepted at once and the dialog closes.
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_EQ(d.result(), TForm2::ResultSaved);
    EXPECT_TRUE(fixture.otherBoxes.isEmpty()) << fixture.otherBoxes.join(u'\n').toStdString();
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    const refserver::Customer stored = Only(fixture.store(), "Baker");
    EXPECT_EQ(stored.ad, "9 Oak Rd");
    EXPECT_EQ(stored.p1, "3025550100") << "the other change is overwritten, as before";
}

// The message expected when the connection closes after the whole request was sent. The record may
// then already be stored.
const QString MayBeStored =
    u"Connection Closed Gracefully.\n\nThe whole request had reached the server, so it may "
    "have been stored all the same."_s;

TEST(RetriedSaveTest, AnAdditionWhoseAnswerWasLostIsStoredOnce)
{
    GuiFixture fixture(Named("Baker", "Bo"));
    // The proxy sits between the client and the fixture's server. It cuts the answer to additions
    // so the client loses the reply after the server stored it.
    scripted::CuttingProxy proxy(fixture.port(), "/manage/newguy.php");
    fixture.start(QString::fromStdString(proxy.address()));
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;

    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton1, Qt::LeftButton); },
        [&] {
            Retype(d.txtLN, u"Newman"_s);
            Retype(d.txtFN, u"Nia"_s);
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            ASSERT_TRUE(d.isVisible());
            EXPECT_EQ(fixture.errorBoxes, QStringList{MayBeStored});
            EXPECT_EQ(proxy.cutCount(), 1);
            // Despite the error, the server stored the addition once.
            EXPECT_EQ(WithLastName(fixture.store(), "Newman").size(), 1u);

            // Saving the same entries again must not add a second customer.
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_EQ(d.result(), TForm2::ResultSaved);
    EXPECT_EQ(fixture.errorBoxes.size(), 1);
    EXPECT_EQ(WithLastName(fixture.store(), "Newman").size(), 1u);
    // Three starting customers plus the one addition.
    EXPECT_EQ(form.Customers.CustomerCount(), 4);
}

TEST(RetriedSaveTest, OtherEntriesAfterALostAnswerAreRefusedAndCancelShowsWhatWasStored)
{
    GuiFixture fixture(Named("Baker", "Bo"));
    scripted::CuttingProxy proxy(fixture.port(), "/manage/newguy.php");
    fixture.start(QString::fromStdString(proxy.address()));
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;

    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton1, Qt::LeftButton); },
        [&] {
            Retype(d.txtLN, u"Newman"_s);
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            ASSERT_TRUE(d.isVisible());
            // Changed entries make the retry a different request from the lost one.
            Retype(d.txtFN, u"Changed"_s);
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            ASSERT_TRUE(d.isVisible());
            // The first box is MayBeStored. The second is the server's refusal of the changed
            // retry.
            ASSERT_EQ(fixture.errorBoxes.size(), 2);
            EXPECT_TRUE(fixture.errorBoxes[1].startsWith(
                u"HTTP/1.1 409 Conflict\nError: the earlier save of this request"_s))
                << fixture.errorBoxes[1].toStdString();
            QTest::mouseClick(d.ButtonGradient2, Qt::LeftButton);
        }));
    EXPECT_EQ(d.result(), TForm2::ResultCancelled);
    const auto stored = WithLastName(fixture.store(), "Newman");
    ASSERT_EQ(stored.size(), 1u);
    // Only the last name had been typed before the first save, and that save is what the store
    // holds.
    EXPECT_EQ(stored[0].fn, "") << "the first save's entries";
    EXPECT_EQ(form.Customers.CustomerCount(), 4) << "the list shows what the server stored";
}

TEST(RetriedSaveTest, ACallWhoseAnswerWasLostIsStoredOnce)
{
    GuiFixture fixture(Named("Baker", "Bo"));
    // Cuts the answer to call saves, so the first save of the call loses its reply.
    scripted::CuttingProxy proxy(fixture.port(), "/manage/savecall.php");
    fixture.start(QString::fromStdString(proxy.address()));
    TForm1& form = fixture.form();
    TForm4& d = *fixture.windows->Form4;
    ClickListEntry(form, 1);
    // Kept to check that the single stored call belongs to the selected customer.
    const std::int64_t baker = Only(fixture.store(), "Baker").id;

    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton9, Qt::LeftButton); },
        [&] {
            d.Memo1->setFocus();
            QTest::keyClick(d.Memo1, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(d.Memo1, u"Asked for a CD"_s);
            QTest::mouseClick(d.Button2, Qt::LeftButton);
            ASSERT_TRUE(d.isVisible());
            EXPECT_EQ(fixture.errorBoxes, QStringList{MayBeStored});
            // The call is stored after the first attempt, although the client saw an error.
            EXPECT_EQ(fixture.store().calls().size(), 1u);
            // The retry of the same call closes the dialog without storing it a second time.
            QTest::mouseClick(d.Button2, Qt::LeftButton);
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_EQ(d.result(), TForm4::ResultOk);
    const auto calls = fixture.store().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].customerId, baker);
    EXPECT_EQ(calls[0].text, "Asked for a CD");
    // The confirmation appears once, after the retry succeeds.
    ASSERT_EQ(fixture.otherBoxes.size(), 1);
    EXPECT_TRUE(fixture.otherBoxes[0].startsWith(u"Call saved for customer"_s));
    // The main form's call list was reloaded and shows the one stored call.
    EXPECT_EQ(form.Calls.CallCount(), 1);
}

TEST(RetriedSaveTest, AFailureBeforeTheRequestWasSentKeepsItsOwnMessage)
{
    GuiFixture fixture(Named("Baker", "Bo"));
    scripted::RefusingPort refusing;
    // The port refuses connections, so no request to it ever reaches a server.
    const QString callServer = QString::fromStdString(refusing.address(""));
    // The main server is the fixture's default. Only calls go to the refusing port.
    fixture.start({}, callServer);
    TForm1& form = fixture.form();
    TForm4& d = *fixture.windows->Form4;
    ClickListEntry(form, 1);

    // Builds the message a plain client gets for this refused connection, as the expected text for
    // the dialog's error box.
    QString plain;
    try {
        HttpClient client;
        client.Post(callServer + u"/manage/savecall.php"_s, {});
    } catch (const TilloraError& e) {
        plain = ErrorBoxText(e.message());
    }
    ASSERT_FALSE(plain.isEmpty());
    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton9, Qt::LeftButton); },
        [&] {
            // The save fails before sending, so the dialog stays open.
            QTest::mouseClick(d.Button2, Qt::LeftButton);
            EXPECT_TRUE(d.isVisible());
            // The first button closes the dialog without saving.
            QTest::mouseClick(d.Button1, Qt::LeftButton);
        }));
    // The dialog shows the plain connection error, not MayBeStored, because the request never left
    // the client.
    EXPECT_EQ(fixture.errorBoxes, QStringList{plain});
    // Nothing can have been stored, so no reload of the list is requested.
    EXPECT_FALSE(d.ReloadNeeded());
}

} // namespace

namespace {

TEST(RetriedSaveTest, CancelAfterALostAnswerShowsWhatWasStored)
{
    GuiFixture fixture(Named("Baker", "Bo"));
    scripted::CuttingProxy proxy(fixture.port(), "/manage/newguy.php");
    fixture.start(QString::fromStdString(proxy.address()));
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;

    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton1, Qt::LeftButton); },
        [&] {
            Retype(d.txtLN, u"Newman"_s);
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            ASSERT_TRUE(d.isVisible());
            // The same cut as in the addition tests, but this time the operator cancels instead of
            // retrying.
            EXPECT_EQ(fixture.errorBoxes, QStringList{MayBeStored});
            QTest::mouseClick(d.ButtonGradient2, Qt::LeftButton);
        }));
    EXPECT_EQ(d.result(), TForm2::ResultCancelled);
    EXPECT_EQ(WithLastName(fixture.store(), "Newman").size(), 1u);
    // Without the reload the stored customer would stay out of sight and be added again.
    EXPECT_EQ(form.Customers.CustomerCount(), 4) << "the list shows what the server stored";
}

TEST(SaveConflictTest, ARefusalCarryingAnotherCustomersRecordIsAnErrorNotThatRecord)
{
    // Ids 7 and 8 make the refused record belong to a customer other than the one being edited.
    refserver::Customer lee = MakeCustomer("Lee", "Ann");
    lee.id = 7;
    refserver::Customer other = MakeCustomer("Other", "Oscar");
    other.id = 8;
    const std::string utf8 = "Content-Type: text/html; charset=UTF-8";
    // The 409 body carries customer 8's record text followed by extra bytes. The client must not
    // load it into the dialog editing customer 7.
    const std::string refusal = "Error: this customer was changed after the record being saved was "
                                "loaded.\n" +
                                refserver::CustomerRecordText(other) + "\xc2\xa9\xc2\xae";
    // The scripted server answers requests strictly in order: startup, then the refused save, then
    // the reload that Cancel triggers.
    scripted::ScriptedServer server({
        scripted::Answer("HTTP/1.1 200 OK", {utf8}, refserver::CustomerListText({lee})),
        scripted::Answer("HTTP/1.1 200 OK", {}, "stats"),
        scripted::Answer("HTTP/1.1 200 OK", {}, "0<br>"),
        scripted::Answer("HTTP/1.1 409 Conflict", {utf8}, refusal),
        // Cancel reloads the list: the refusal said the list is out of date.
        scripted::Answer("HTTP/1.1 200 OK", {utf8}, refserver::CustomerListText({lee})),
        scripted::Answer("HTTP/1.1 200 OK", {}, "stats"),
    });
    // The fixture's own server goes unused. The client is started against the scripted server
    // alone.
    GuiFixture fixture;
    fixture.start(QString::fromStdString(server.address("")));
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    // Startup used the scripted answers without raising any error box.
    ASSERT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();

    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
        [&] {
            // Customer 7 is the only entry, so the edit dialog opens on it without a list click.
            Retype(d.txtFN, u"Annie"_s);
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            ASSERT_TRUE(d.isVisible());
            // The record in the refusal belongs to customer 8, so the dialog keeps customer 7's
            // last name.
            EXPECT_EQ(d.txtLN->text(), u"Lee"_s) << "another customer's record is never shown as this one";
            EXPECT_EQ(d.txtFN->text(), u"Annie"_s) << "what the operator typed stays";
            QTest::mouseClick(d.ButtonGradient2, Qt::LeftButton);
        }));
    // The refusal is shown as a single error box carrying the status line and the server's text.
    ASSERT_EQ(fixture.errorBoxes.size(), 1);
    EXPECT_TRUE(fixture.errorBoxes[0].startsWith(u"HTTP/1.1 409 Conflict\nError: this customer"_s))
        << fixture.errorBoxes[0].toStdString();
}

} // namespace
