// Record editing through the real main window against the reference server:
// the customer edit dialog, the call record dialog and the dormant move.

#include "gui_fixture.h"

#include "customer_list_model.h"
#include "list_format.h"
#include "scripted_server.h"
#include "tillora/settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>

// Readable failure messages; found by argument-dependent lookup.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace Qt::StringLiterals;

// The text a cleared date field reads back as through TForm2::DateFieldText, with the slashes kept
// and every digit place a blank. The blank dialog and the unloaded date of Baker both compare
// against it.
const QString EmptyDate = u"  /  /    "_s;

// Flattens one customer into a single '|'-joined string, so that one EXPECT_EQ compares every
// field at once and a mismatch prints the whole record. Both sides of each comparison go through
// this function, so the field order only matters for reading failures.
std::string Describe(const refserver::Customer& c)
{
    std::string out = std::to_string(c.id);
    for (const std::string* t : {&c.ln, &c.fn, &c.bn, &c.ad, &c.cy, &c.st, &c.zp, &c.p1, &c.p2,
                                 &c.em, &c.ho, &c.dv, &c.sn, &c.pk, &c.pm})
        out += '|' + *t;
    // An absent optional date prints as "none", so an absent date and a stored empty string give
    // different strings. That lets the tests tell a cleared date field from one sent as empty
    // text.
    for (const auto* d : {&c.bd, &c.dd, &c.pd, &c.ani})
        out += '|' + d->value_or("none");
    // act comes last, after the id, the fifteen text fields and the four dates.
    return out + '|' + std::to_string(c.act);
}

// Everything the server holds, to show that nothing changed.
std::string Snapshot(refserver::Store& store)
{
    // Prefixes A, D and C keep active customers, dormant customers and calls apart. A customer
    // that only moves between lists therefore still changes the snapshot. Calls keep customer id,
    // direction, handler and text, but not their date or time.
    std::string out;
    for (const auto& c : store.activeCustomers())
        out += "A " + Describe(c) + '\n';
    for (const auto& c : store.dormantCustomers())
        out += "D " + Describe(c) + '\n';
    for (const auto& k : store.calls())
        out += "C " + std::to_string(k.customerId) + '|' + k.direction + '|' + k.handler + '|' +
               k.text + '\n';
    return out;
}

// Looks the customer up by an exact match on ln, first in the active list and then in the dormant
// list, so the first match wins. A stored "Baker " with its trailing blank must be asked for with
// that blank.
refserver::Customer Stored(refserver::Store& store, const std::string& ln)
{
    for (const auto& list : {store.activeCustomers(), store.dormantCustomers()})
        for (const auto& c : list)
            if (c.ln == ln)
                return c;
    // With no match it records a non-fatal failure and returns a default customer, so the calling
    // test keeps running and fails again on its own comparison.
    ADD_FAILURE() << "no stored customer " << ln;
    return {};
}

// The list model's captions in row order, as "last, first" (for example "Zeller, Zoe").
QStringList Captions(TForm1& form)
{
    QStringList out;
    for (int i = 0; i < form.ListModel->count(); ++i)
        out << form.ListModel->caption(i);
    return out;
}

// The edit dialog's controls in the order of the save's fields.
QStringList Controls(const TForm2& d)
{
    // Combo boxes appear as "index:text", so a stored value that matches no item shows as "-1:".
    // Date fields go through DateFieldText, so an untouched mask equals EmptyDate. The checkbox
    // appears as a word. The twenty entries line up with the twenty fields after ID that
    // RequestFields lists.
    QStringList out;
    for (const QLineEdit* e :
         {d.txtLN, d.txtFN, d.txtBN, d.txtAD, d.txtCY, d.txtST, d.txtZP, d.txtP1, d.txtP2, d.txtEM})
        out << e->text();
    for (const QComboBox* c : {d.cboHO, d.cboDV, d.cboPM})
        out << QString::number(c->currentIndex()) + u':' + c->currentText();
    out << d.txtSN->text() << d.txtPK->text();
    for (const QLineEdit* e : {d.ceBD, d.ceDD, d.cePD, d.ceANI})
        out << TForm2::DateFieldText(e);
    out << (d.cbACT->isChecked() ? u"checked"_s : u"unchecked"_s);
    return out;
}

// Every item text of a combo box in order, to compare the offered choices as whole lists.
QStringList Items(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Adams, Baker and Carter are listed in this order, so Baker sits at position 1. Baker alone
// carries blanks around its values, a serial, the second plan and no bd. The load tests expect
// these to reach the dialog as stored, apart from the combo boxes, which pick the matching item.
std::vector<refserver::Customer> ThreeCustomers()
{
    refserver::Customer baker = MakeCustomer("Baker ", "Bo"); // blanks are kept as stored
    baker.p2 = "";
    baker.pk = " TLR-0042 ";
    baker.sn = "0042";
    baker.ho = " Postcard ";
    baker.pm = "Starter (Receipts)";
    baker.bd.reset(); // listed as 0000-00-00
    return {MakeCustomer("Adams", "Al"), baker, MakeCustomer("Carter", "Cy")};
}

TEST(CustomerEditTest, AddNewOpensEmptyEditLoadsTheRow)
{
    GuiFixture fixture(ThreeCustomers());
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    // Requests made while starting up are dropped here, so the final check sees only what opening
    // and cancelling the dialog caused, which must be nothing.
    fixture.clearRequests();

    // What the dialog shows on Add. Every text field is empty, each combo box sits on its first
    // item (index 0), each date field is the bare mask and the box is unticked.
    const QStringList blank = {u""_s,
                               u""_s,
                               u""_s,
                               u""_s,
                               u""_s,
                               u""_s,
                               u""_s,
                               u""_s,
                               u""_s,
                               u""_s,
                               u"0:Web Search"_s,
                               u"0:Internet Download"_s,
                               u"0:Unlimited"_s,
                               u""_s,
                               u""_s,
                               EmptyDate,
                               EmptyDate,
                               EmptyDate,
                               EmptyDate,
                               u"unchecked"_s};
    // WhileShown runs the first lambda to open the dialog and the second while it is up. Its
    // result is asserted true here and expected false where nothing is selected, so a dialog that
    // never opens fails the test instead of hanging it.
    ASSERT_TRUE(WhileShown(
        d, [&] { form.SpeedButton1->click(); },
        [&] {
            EXPECT_EQ(d.windowTitle(), u"Customer Data Edit");
            // Tag is 0 on Add and 1 on Edit, whichever row is edited: Carter at position 2 also
            // gives 1 in the double-click test.
            EXPECT_EQ(d.Tag, 0);
            EXPECT_EQ(Items(d.cboHO),
                      (QStringList{u"Web Search"_s, u"Farm Show Display"_s, u"Magazine Ad"_s,
                                   u"Postcard"_s, u"Radio Commercial"_s, u"Word Of Mouth"_s}));
            EXPECT_EQ(Items(d.cboDV), (QStringList{u"Internet Download"_s, u"CD By Mail"_s}));
            EXPECT_EQ(Items(d.cboPM), (QStringList{u"Unlimited"_s, u"Starter (Receipts)"_s}));
            EXPECT_EQ(Controls(d), blank);
            // On Add the request carries ID=0. Combo boxes send their shown text, not their index.
            // Empty dates are sent as the mask pattern "  /  /    ", and the unticked box is sent
            // as txtACT=0.
            EXPECT_EQ(d.RequestFields(0), (QStringList{u"ID=0"_s,
                                                       u"txtLN="_s,
                                                       u"txtFN="_s,
                                                       u"txtBN="_s,
                                                       u"txtAD="_s,
                                                       u"txtCY="_s,
                                                       u"txtST="_s,
                                                       u"txtZP="_s,
                                                       u"txtP1="_s,
                                                       u"txtP2="_s,
                                                       u"txtEM="_s,
                                                       u"txtHO=Web Search"_s,
                                                       u"txtDV=Internet Download"_s,
                                                       u"txtPM=Unlimited"_s,
                                                       u"txtSN="_s,
                                                       u"txtPK="_s,
                                                       u"txtBD=  /  /    "_s,
                                                       u"txtDD=  /  /    "_s,
                                                       u"txtPD=  /  /    "_s,
                                                       u"txtANI=  /  /    "_s,
                                                       u"txtACT=0"_s}));
            // ButtonGradient2 closes without saving; the cancel test shows it yields
            // ResultCancelled and sends nothing.
            d.ButtonGradient2->click();
        }));

    // The dialog shows Baker's values as stored, including "Baker " and " TLR-0042 " with their
    // blanks. The stored " Postcard " lands on item 3, "Postcard", and the absent bd shows as the
    // empty mask.
    const QStringList baker = {u"Baker "_s,
                               u"Bo"_s,
                               u"Baker  Farms"_s,
                               u"1 Main St"_s,
                               u"Dover"_s,
                               u"DE"_s,
                               u"19901"_s,
                               u"3025550100"_s,
                               u""_s,
                               u"x@example.com"_s,
                               u"3:Postcard"_s,
                               u"0:Internet Download"_s,
                               u"1:Starter (Receipts)"_s,
                               u"0042"_s,
                               u" TLR-0042 "_s,
                               EmptyDate,
                               u"01/15/2027"_s,
                               u"01/10/2026"_s,
                               u"01/15/2026"_s,
                               u"checked"_s};
    form.SelectPosition(1);
    ASSERT_TRUE(WhileShown(
        d, [&] { form.SpeedButton2->click(); },
        [&] {
            EXPECT_EQ(d.Tag, 1);
            EXPECT_EQ(Controls(d), baker);
        }));
    // A new customer starts empty, never with the last customer's values.
    form.SelectPosition(0);
    // A real mouse click through QTest, not click(), so the opener is exercised the way a user
    // reaches it.
    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton1, Qt::LeftButton); },
        [&] {
            EXPECT_EQ(d.Tag, 0);
            EXPECT_EQ(Controls(d), blank);
            // Typed into and cancelled: the next addition starts empty again.
            QTest::keyClicks(d.txtLN, u"Typed"_s);
            d.cboPM->setCurrentIndex(1);
            d.cbACT->setChecked(true);
            QTest::mouseClick(d.ButtonGradient2, Qt::LeftButton);
        }));
    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton1, Qt::LeftButton); },
        [&] { EXPECT_EQ(Controls(d), blank); }));
    // Edit still loads the selected customer.
    ClickListEntry(form, 1);
    // The row was picked by ClickListEntry, a click on the list, rather than SelectPosition, and
    // Edit must still load Baker.
    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
        [&] { EXPECT_EQ(Controls(d), baker); }));
    // Opening, typing into and cancelling the dialog never reaches the server.
    EXPECT_TRUE(fixture.requests().isEmpty()) << fixture.requests().join(u' ').toStdString();
}

TEST(CustomerEditTest, EditNeedsASelectionAndOpensOnADoubleClick)
{
    GuiFixture fixture(ThreeCustomers());
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    fixture.clearRequests();

    // With no row selected the Edit button must not open the dialog, which the false result of
    // WhileShown confirms.
    form.ListView1->selectionModel()->clearSelection();
    EXPECT_FALSE(WhileShown(d, [&] { form.SpeedButton2->click(); }));

    // The on-screen rectangle of position 2, Carter; the clicks go to the centre of that rectangle
    // in viewport coordinates.
    const QRect entry = form.ListView1->visualRect(form.ListModel->indexOfPosition(2));
    QWidget* const viewport = form.ListView1->viewport();
    // A real double-click: the press of the first click picks the entry.
    const auto doubleClick = [&] {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, entry.center());
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, entry.center());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, entry.center());
    };
    // The double-click alone opens the dialog in edit mode (Tag 1) with Carter loaded.
    ASSERT_TRUE(WhileShown(d, doubleClick, [&] {
        EXPECT_EQ(d.Tag, 1);
        EXPECT_EQ(d.txtLN->text(), u"Carter");
        d.ButtonGradient2->click();
    }));
    // Opening by double-click and cancelling sends nothing.
    EXPECT_TRUE(fixture.requests().isEmpty()) << fixture.requests().join(u' ').toStdString();
}

TEST(CustomerEditTest, SavedEditStoresEveryFieldAndKeepsThePosition)
{
    GuiFixture fixture(
        {MakeCustomer("Adams", "Al"), MakeCustomer("Baker", "Bo"), MakeCustomer("Carter", "Cy")});
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    // The expected record starts from what is stored, so every field the test does not touch must
    // survive the save unchanged.
    refserver::Customer expected = Stored(fixture.store(), "Baker");
    form.SelectPosition(1);
    fixture.clearRequests();

    ASSERT_TRUE(WhileShown(
        d, [&] { form.SpeedButton2->click(); },
        [&] {
            d.txtFN->setText(u"Beatrix"_s);
            d.txtEM->setText(u"b&b=1+2 %x@example.com"_s); // characters the form encoding escapes
            // Index 4 of the list checked in the first test is "Radio Commercial", the value
            // expected in the store afterwards; index 1 of the next box is "CD By Mail".
            d.cboHO->setCurrentIndex(4);
            d.cboDV->setCurrentIndex(1);
            // Index 1 of the plan box is "Starter (Receipts)".
            d.cboPM->setCurrentIndex(1);
            // A date field emptied before saving leaves the stored dd absent, as the reset of
            // expected.dd records.
            d.ceDD->setText(QString());
            // A leap day typed as month/day/year is stored as year-month-day: 02/29/2028 becomes
            // "2028-02-29".
            d.cePD->setText(u"02/29/2028"_s);
            d.cbACT->setChecked(false);
            d.ButtonGradient1->click();
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_EQ(d.result(), TForm2::ResultSaved);
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();

    // A saved edit sends exactly one modify.php request, first, and then reloads the list through
    // datapile.php.
    const QStringList requests = fixture.requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first(), u"/manage/modify.php");
    EXPECT_EQ(requests.count(u"/manage/modify.php"_s), 1);
    EXPECT_TRUE(requests.contains(u"/manage/datapile.php"_s)) << requests.join(u' ').toStdString();

    expected.fn = "Beatrix";
    expected.em = "b&b=1+2 %x@example.com";
    expected.ho = "Radio Commercial";
    expected.dv = "CD By Mail";
    expected.pm = "Starter (Receipts)";
    expected.dd.reset();
    expected.pd = "2028-02-29";
    expected.act = 0;
    // Every field of the stored Baker must equal the start value with only the edited fields
    // replaced; this includes em with '&', '=', '+' and '%' passing through unchanged.
    EXPECT_EQ(Describe(Stored(fixture.store(), "Baker")), Describe(expected));

    // The reload keeps the edited customer selected and shown.
    EXPECT_EQ(form.SelectedPosition(), 1);
    // The detail heading reads first name then last name, and shows the new first name after the
    // reload.
    EXPECT_EQ(form.Label3->text(), u"Client Detail Data Sheet - Beatrix Baker");
    // After a saved edit and its reload, Panel6 must be hidden.
    EXPECT_FALSE(form.Panel6->isVisible());
}

TEST(CustomerEditTest, UnchangedSaveSendsTheChoicesAsShownAndKeepsTheCustomer)
{
    // Adams has a trailing blank after "CD By Mail " and blanks around " Postcard ". Baker has "cd
    // by mail", which matches no item. The customers built with -1 as the last argument are the
    // ones listed in view 1, where Fox sits at position 2.
    refserver::Customer adams = MakeCustomer("Adams", "Al", "CD By Mail ");
    adams.ho = " Postcard ";
    refserver::Customer baker = MakeCustomer("Baker", "Bo", "cd by mail");
    refserver::Customer carter = MakeCustomer("Carter", "Cy", "Internet Download", 0);
    carter.bd.reset();
    GuiFixture fixture({adams, baker, carter, MakeCustomer("Dahl", "Di", "CD By Mail", -1),
                        MakeCustomer("Evans", "Ev", "CD By Mail", -1),
                        MakeCustomer("Fox", "Fy", "CD By Mail", -1)});
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;

    // Each case opens Edit on one row, saves without touching anything and checks what the dialog
    // showed, what was stored and where the selection ends up.
    const struct
    {
        int view, position;
        std::string ln;
        QString dvShown;
        bool actShown;
        std::string goneMeanwhile; // moved to dormant by someone else while the dialog is open
        std::string hoStored, dvStored;
        int actStored, positionAfter;
        QString shownAfter;
    } cases[] = {
        {0, 0, "Adams", u"1:CD By Mail"_s, true, "", "Postcard", "CD By Mail", 1, 0, u"Al Adams"_s},
        {0, 1, "Baker", u"-1:"_s, true, "", "Web Search", "", 1, 1, u"Bo Baker"_s},
        // The server keeps a dormant customer dormant when the box is unticked.
        {1, 2, "Fox", u"1:CD By Mail"_s, false, "", "Web Search", "CD By Mail", -1, 2, u"Fy Fox"_s},
        // A customer before it went meanwhile: the same customer, one position up.
        {0, 2, "Carter", u"0:Internet Download"_s, false, "Adams", "Web Search",
         "Internet Download", 0, 1, u"Cy Carter"_s},
    };
    // The cases share one fixture and run in order, so the dormant move made in the last case
    // cannot disturb the earlier ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ln);
        // Cases on view 0 stay on it, and only the Fox case switches to view 1.
        if (form.TabControl2->currentIndex() != c.view)
            form.TabControl2->setCurrentIndex(c.view);
        form.SelectPosition(c.position);
        refserver::Customer expected = Stored(fixture.store(), c.ln);
        fixture.clearRequests();
        ASSERT_TRUE(WhileShown(
            d, [&] { form.SpeedButton2->click(); },
            [&] {
                // Adams's "CD By Mail " still picks item 1. Baker's "cd by mail" picks nothing
                // (-1), because the match is case-sensitive.
                EXPECT_EQ(QString::number(d.cboDV->currentIndex()) + u':' + d.cboDV->currentText(),
                          c.dvShown);
                EXPECT_EQ(d.cbACT->isChecked(), c.actShown);
                // Field 20 is the twenty-first entry of the request list, txtACT, after ID and
                // nineteen others. It follows the box as shown, so Fox's unticked box sends 0.
                EXPECT_EQ(d.RequestFields(std::int32_t(expected.id)).value(20),
                          c.actShown ? u"txtACT=1"_s : u"txtACT=0"_s);
                // Another customer is moved to dormant directly in the store while the dialog is
                // open, so the reload after the save lists one customer fewer before the edited
                // one.
                if (!c.goneMeanwhile.empty())
                    fixture.store().moveToDormant(Stored(fixture.store(), c.goneMeanwhile).id);
                d.ButtonGradient1->click();
            }));
        EXPECT_EQ(fixture.requests().value(0), u"/manage/modify.php");
        // The unchanged save writes back what was shown. " Postcard " comes back trimmed, the
        // unmatched "cd by mail" comes back as "", and Fox stays at -1 although 0 was sent.
        expected.ho = c.hoStored;
        expected.dv = c.dvStored;
        expected.act = c.actStored;
        EXPECT_EQ(Describe(Stored(fixture.store(), c.ln)), Describe(expected));
        // The selection follows the customer rather than the row: Carter moves from position 2 to
        // 1 once Adams has gone.
        EXPECT_EQ(form.SelectedPosition(), c.positionAfter);
        EXPECT_EQ(form.Label3->text(), u"Client Detail Data Sheet - "_s + c.shownAfter);
    }
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
}

TEST(CustomerEditTest, AddWithoutSelectionStoresTheCustomerAndListsIt)
{
    GuiFixture fixture({MakeCustomer("Adams", "Al"), MakeCustomer("Baker", "Bo")});
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    // Add must work with nothing selected.
    form.ListView1->selectionModel()->clearSelection();
    fixture.clearRequests();

    ASSERT_TRUE(WhileShown(
        d, [&] { form.SpeedButton1->click(); },
        [&] {
            d.txtLN->setText(u"Zeller"_s);
            d.txtFN->setText(u"Zoe"_s);
            d.txtST->setText(u"KS"_s);
            d.txtSN->setText(u"0077"_s);
            // Item 5 is "Word Of Mouth" and item 1 of the next box is "CD By Mail", the values
            // expected in the store.
            d.cboHO->setCurrentIndex(5);
            d.cboDV->setCurrentIndex(1);
            // Typed as month/day/year, stored as "2026-03-01".
            d.ceBD->setText(u"03/01/2026"_s);
            d.cbACT->setChecked(true);
            d.ButtonGradient1->click();
        }));
    EXPECT_EQ(d.result(), TForm2::ResultSaved);
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    EXPECT_EQ(fixture.requests().value(0), u"/manage/newguy.php");
    EXPECT_EQ(fixture.requests().count(u"/manage/newguy.php"_s), 1);

    // The expected record is built from scratch. Fields left empty stay empty, the untouched plan
    // box stores its first item "Unlimited", dates other than bd stay absent, and the new id is
    // expected to be 3 after the two existing customers.
    refserver::Customer expected;
    expected.id = 3;
    expected.ln = "Zeller";
    expected.fn = "Zoe";
    expected.st = "KS";
    expected.sn = "0077";
    expected.ho = "Word Of Mouth";
    expected.dv = "CD By Mail";
    expected.pm = "Unlimited";
    expected.bd = "2026-03-01";
    expected.act = 1;
    EXPECT_EQ(Describe(Stored(fixture.store(), "Zeller")), Describe(expected));
    // The reload lists the new customer under its "last, first" caption.
    EXPECT_TRUE(Captions(form).contains(u"Zeller, Zoe"_s))
        << Captions(form).join(u'|').toStdString();
}

TEST(CustomerEditTest, CancelInAnyWaySendsNothing)
{
    GuiFixture fixture(ThreeCustomers());
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    // A snapshot of the whole store, taken once, covers all three cancel paths.
    const std::string before = Snapshot(fixture.store());

    // Three ways out of the dialog: the cancel button, the Escape key and closing the window. Each
    // must end in ResultCancelled.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"button", [&] { d.ButtonGradient2->click(); }},
        {"escape", [&] { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [&] { d.close(); }},
    };
    for (const auto& [name, cancel] : ways) {
        SCOPED_TRACE(name);
        fixture.clearRequests();
        ASSERT_TRUE(WhileShown(
            d, [&] { form.SpeedButton2->click(); },
            [&] {
                // A change is made before cancelling, so a cancel that saved would show up in the
                // store.
                d.txtFN->setText(u"Changed"_s);
                cancel();
                EXPECT_FALSE(d.isVisible());
            }));
        EXPECT_EQ(d.result(), TForm2::ResultCancelled);
        EXPECT_TRUE(fixture.requests().isEmpty()) << fixture.requests().join(u' ').toStdString();
    }
    // After all three cancels the store is exactly as it was at the start.
    EXPECT_EQ(Snapshot(fixture.store()), before);
}

TEST(CustomerEditTest, TerminatorCharactersAreRefusedBeforeSending)
{
    GuiFixture fixture(ThreeCustomers());
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    // Every refused save must leave the store exactly as it was.
    const std::string before = Snapshot(fixture.store());

    // © and ® in any text field are refused. The third case reaches the check through Add, with ln
    // holding nothing but the mark.
    const struct
    {
        QToolButton* opener;
        QLineEdit* field;
        QString value;
    } cases[] = {
        {form.SpeedButton2, d.txtBN, u"Acme \u00A9 2026"_s},
        {form.SpeedButton2, d.txtEM, u"a\u00AEb@example.com"_s},
        {form.SpeedButton1, d.txtLN, u"\u00A9"_s},
    };
    QStringList errors;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // Error boxes and requests are reset per case, so each case must produce exactly one box
        // of its own and no request.
        fixture.errorBoxes.clear();
        fixture.clearRequests();
        ASSERT_TRUE(WhileShown(
            d, [&] { c.opener->click(); },
            [&] {
                c.field->setText(c.value);
                d.ButtonGradient1->click();
                // The refused save keeps the dialog open, leaves the typed text as it was and puts
                // the focus back on the offending field.
                EXPECT_TRUE(d.isVisible());
                EXPECT_EQ(c.field->text(), c.value);
                EXPECT_EQ(QApplication::focusWidget(), c.field);
            }));
        EXPECT_EQ(fixture.errorBoxes.size(), 1);
        errors << fixture.errorBoxes.value(0);
        EXPECT_TRUE(fixture.requests().isEmpty()) << fixture.requests().join(u' ').toStdString();
    }
    // Each box names its own field.
    EXPECT_EQ(QSet<QString>(errors.begin(), errors.end()).size(), 3)
        << errors.join(u'\n').toStdString();
    // No refused save may have changed the store.
    EXPECT_EQ(Snapshot(fixture.store()), before);
}

TEST(CustomerEditTest, FailedReloadAfterASavedEditStillEndsTheDialog)
{
    refserver::Customer lee = MakeCustomer("Lee", "Ann");
    lee.id = 7;
    const std::string utf8 = "Content-Type: text/html; charset=UTF-8";
    // The scripted server hands out its answers in order. The first three serve the startup and
    // the fourth answers the modify POST. The fifth fails the reload after it with a 500, and the
    // last two serve the later letter-tab load.
    scripted::ScriptedServer server({
        scripted::Answer("HTTP/1.1 200 OK", {utf8}, refserver::CustomerListText({lee})),
        scripted::Answer("HTTP/1.1 200 OK", {}, "stats"),
        scripted::Answer("HTTP/1.1 200 OK", {}, "0<br>"),
        scripted::Answer("HTTP/1.1 200 OK", {}, "Customer 7 updated."),
        scripted::Answer("HTTP/1.1 500 Internal Server Error", {}, "Error: broken"),
        // The next load, a letter tab's, selects its first customer again.
        scripted::Answer("HTTP/1.1 200 OK", {utf8}, refserver::CustomerListText({lee})),
        scripted::Answer("HTTP/1.1 200 OK", {}, "stats"),
    });
    GuiFixture fixture;
    // The fixture talks to the scripted server instead of the reference server, so every request
    // can be matched to an answer.
    fixture.start(QString::fromStdString(server.address("")));
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    ASSERT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    ASSERT_EQ(form.SelectedPosition(), 0);

    // The save itself succeeded, so the dialog closes even though the reload behind it fails.
    ASSERT_TRUE(WhileShown(
        d, [&] { form.SpeedButton2->click(); },
        [&] {
            d.ButtonGradient1->click();
            EXPECT_FALSE(d.isVisible());
        }));
    // The failed reload yields one error box naming the 500 status.
    ASSERT_EQ(fixture.errorBoxes.size(), 1);
    EXPECT_TRUE(fixture.errorBoxes[0].contains(u"500"_s)) << fixture.errorBoxes[0].toStdString();
    const auto requests = server.waitForRequests(5);
    ASSERT_EQ(requests.size(), 5u);
    // rfind with position 0 is a starts-with test: the fourth request must be the POST to
    // modify.php.
    EXPECT_EQ(requests[3].requestLine().rfind("POST /manage/modify.php", 0), 0u)
        << requests[3].requestLine();
    // The form body starts with the id of the stored customer, 7, followed by the next field.
    EXPECT_EQ(requests[3].body().rfind("ID=7&", 0), 0u) << requests[3].body();
    // Five requests over five connections, so each request uses a connection of its own.
    EXPECT_EQ(server.connectionCount(), 5u);

    // The selection is cleared before the tab click, so any selection after the load comes from
    // that load itself.
    form.SelectPosition(-1);
    QTest::mouseClick(form.TabControl3, Qt::LeftButton, {},
                      form.TabControl3->tabRect(12).center()); // "L"
    // The tab load runs asynchronously, so the checks wait until the window is idle.
    ASSERT_TRUE(fixture.waitUntilIdle());
    // The tab load uses the last two answers, and those succeed, so no further error box appears.
    EXPECT_EQ(server.connectionCount(), 7u);
    EXPECT_EQ(fixture.errorBoxes.size(), 1);
    EXPECT_EQ(form.SelectedPosition(), 0) << "the failed reload's wish to keep the selection is over";
}

TEST(CustomerEditTest, SaveShowsTheDialogsOwnProgress)
{
    GuiFixture fixture(ThreeCustomers());
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    TForm5& progress = fixture.progress();

    struct Seen
    {
        QString label1, label2;
        int position;
        bool visible;
    };
    std::vector<Seen> seen;
    std::optional<QString> atBegin;
    // The dialog's own handlers are kept and called first from the wrappers, so its progress
    // display still runs and the wrappers only observe the result.
    const auto begin = d.IdHTTP1.OnWorkBegin;
    const auto work = d.IdHTTP1.OnWork;
    d.IdHTTP1.OnWorkBegin = [&](TransferDirection dir, std::int64_t n) {
        if (begin)
            begin(dir, n);
        // Only the first begin is recorded, to see what Label2 held when the transfer started.
        if (!atBegin)
            atBegin = progress.Label2->text();
    };
    d.IdHTTP1.OnWork = [&](TransferDirection dir, std::int64_t n) {
        if (work)
            work(dir, n);
        // Each work event records both labels, the bar position and whether the progress window is
        // visible at that moment.
        seen.push_back({progress.Label1->text(), progress.Label2->text(),
                        progress.ProgressBar1->value(), progress.isVisible()});
    };

    // Stale values are planted beforehand, so the checks prove the save resets them: Label2 must
    // be empty at the first begin.
    progress.Label2->setText(u"stale"_s);
    progress.ProgressBar1->setRange(0, 1000000);
    progress.ProgressBar1->setValue(0);
    ASSERT_TRUE(WhileShown(
        d, [&] { form.SpeedButton2->click(); }, [&] { d.ButtonGradient1->click(); }));
    ASSERT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();

    ASSERT_TRUE(atBegin.has_value());
    EXPECT_EQ(*atBegin, QString());
    ASSERT_FALSE(seen.empty());
    // Matches a whole number or one with a point or comma decimal, followed by " % Complete", such
    // as "37 % Complete" or "37,5 % Complete".
    const QRegularExpression percent(u"^\\d+([.,]\\d+)? % Complete$"_s);
    for (const Seen& s : seen) {
        EXPECT_TRUE(percent.match(s.label2).hasMatch()) << s.label2.toStdString();
        // During the save the bar stays at 0 while Label2 carries the percentage.
        EXPECT_EQ(s.position, 0);
        EXPECT_EQ(s.label1, u"Saving Customer Data");
        EXPECT_TRUE(s.visible);
    }
    // After the save Label2 ends on "Finished".
    EXPECT_EQ(progress.Label2->text(), u"Finished");
}

TEST(CustomerEditTest, TextFieldsHighlightFocusEnterMovesOnAndSerialTakesFourDigits)
{
    GuiFixture fixture(ThreeCustomers());
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    fixture.clearRequests();

    ASSERT_TRUE(WhileShown(
        d, [&] { form.SpeedButton1->click(); },
        [&] {
            // Focus and palette checks need the dialog to be the active window.
            ASSERT_TRUE(d.isActiveWindow());
            const QColor yellow(255, 255, 0);
            const QColor white(255, 255, 255);
            QLineEdit* previous = nullptr;
            // Each field turns yellow when it takes the focus, and the field focused before it
            // returns to white.
            for (QLineEdit* field : {d.txtLN, d.txtFN, d.txtBN, d.txtAD, d.txtCY, d.txtST, d.txtZP,
                                     d.txtP1, d.txtP2, d.txtEM, d.txtSN, d.txtPK}) {
                SCOPED_TRACE(field->objectName().toStdString());
                field->setFocus();
                EXPECT_EQ(field->palette().color(QPalette::Base), yellow);
                if (previous) {
                    EXPECT_EQ(previous->palette().color(QPalette::Base), white);
                }
                previous = field;
            }

            d.txtLN->setFocus();
            // Return moves the focus to the next field in save order and does not save.
            QTest::keyClick(d.txtLN, Qt::Key_Return);
            EXPECT_EQ(QApplication::focusWidget(), d.txtFN);
            QTest::keyClick(d.txtFN, Qt::Key_Return);
            EXPECT_EQ(QApplication::focusWidget(), d.txtBN);

            // Non-digits are dropped and the field stops at four digits. "12a345" keeps 1, 2, 3
            // and 4, and refuses 5; "x9-8 " keeps only "98".
            const std::pair<QString, QString> serials[] = {{u"12a345"_s, u"1234"_s},
                                                           {u"x9-8 "_s, u"98"_s}};
            for (const auto& [typed, kept] : serials) {
                d.txtSN->clear();
                d.txtSN->setFocus();
                QTest::keyClicks(d.txtSN, typed);
                EXPECT_EQ(d.txtSN->text(), kept) << typed.toStdString();
            }
            // The serial number's selection stays visible when the focus moves on.
            d.txtSN->selectAll();
            // Moving the focus away must not clear the selection.
            d.txtPK->setFocus();
            EXPECT_EQ(d.txtSN->selectedText(), d.txtSN->text());
            // An empty date field reads back as its pattern of spaces and slashes;
            // a partly typed one keeps its blanks.
            d.ceBD->clear();
            EXPECT_EQ(TForm2::DateFieldText(d.ceBD), u"  /  /    ");
            d.ceBD->setFocus();
            // home(false) puts the cursor at the first place without selecting, so the typed digit
            // fills that place.
            d.ceBD->home(false);
            QTest::keyClicks(d.ceBD, u"0"_s);
            EXPECT_EQ(TForm2::DateFieldText(d.ceBD), u"0 /  /    ");
            // Enter moved the focus and saved nothing.
            EXPECT_TRUE(d.isVisible());
            d.ButtonGradient2->click();
        }));
    EXPECT_TRUE(fixture.requests().isEmpty()) << fixture.requests().join(u' ').toStdString();
}

TEST(CustomerEditTest, StoredSerialIsKeptWholeAndTypingNeverGoesPastFourDigits)
{
    refserver::Customer lee = MakeCustomer("Lee", "Ann");
    // A stored serial longer than four digits.
    lee.sn = "123456";
    GuiFixture fixture({lee});
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    form.SelectPosition(0);
    fixture.clearRequests();

    // Edit and Save without touching anything sends the serial as stored.
    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
        [&] {
            // The stored serial loads whole, and an unchanged save sends it back whole.
            EXPECT_EQ(d.txtSN->text(), u"123456");
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    EXPECT_EQ(fixture.requests().value(0), u"/manage/modify.php");
    EXPECT_EQ(Stored(fixture.store(), "Lee").sn, "123456");

    // Typing never lengthens the field past four digits and never changes a longer serial except
    // by shortening it. A paste that would exceed four is refused as a whole.
    const struct
    {
        const char* what;
        QString loaded;
        std::function<void(QLineEdit*)> type;
        QString kept;
    } cases[] = {
        {"a digit at the end", u"123456"_s, [](QLineEdit* e) { QTest::keyClicks(e, u"7"_s); },
         u"123456"_s},
        {"a letter", u"123456"_s, [](QLineEdit* e) { QTest::keyClicks(e, u"a"_s); }, u"123456"_s},
        {"a digit over a selected one", u"123456"_s,
         [](QLineEdit* e) {
             // Shift+Left selects the final 6; typing 9 over it would keep six digits, but the
             // change is still refused.
             QTest::keyClick(e, Qt::Key_Left, Qt::ShiftModifier);
             QTest::keyClicks(e, u"9"_s);
         },
         u"123456"_s},
        {"backspace shortens", u"123456"_s,
         [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_Backspace); }, u"12345"_s},
        {"retyped from scratch", u"123456"_s,
         [](QLineEdit* e) {
             // Ctrl+A selects everything, so the typed "98765" replaces the serial and keeps
             // "9876".
             QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(e, u"98765"_s);
         },
         u"9876"_s},
        {"a short serial fills up to four", u"12"_s,
         [](QLineEdit* e) { QTest::keyClicks(e, u"3a45"_s); }, u"1234"_s},
        {"a paste within four", u"12"_s,
         [](QLineEdit* e) {
             QGuiApplication::clipboard()->setText(u"34"_s);
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         },
         u"1234"_s},
        {"a paste past four", u"12"_s,
         [](QLineEdit* e) {
             // 12 plus the pasted 345 would give five digits, so the whole paste is refused and 12
             // stays.
             QGuiApplication::clipboard()->setText(u"345"_s);
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         },
         u"12"_s},
        {"a paste into a long serial", u"123456"_s,
         [](QLineEdit* e) {
             QGuiApplication::clipboard()->setText(u"7"_s);
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         },
         u"123456"_s},
    };
    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
        [&] {
            for (const auto& c : cases) {
                SCOPED_TRACE(c.what);
                // setText loads each case's starting serial without going through the typing
                // rules; end(false) then puts the cursor after the last digit.
                d.txtSN->setText(c.loaded);
                d.txtSN->setFocus();
                d.txtSN->end(false);
                c.type(d.txtSN);
                EXPECT_EQ(d.txtSN->text(), c.kept);
            }
            // Cancelled, so the store keeps the six-digit serial.
            QTest::mouseClick(d.ButtonGradient2, Qt::LeftButton);
        }));
    EXPECT_EQ(Stored(fixture.store(), "Lee").sn, "123456");
}

TEST(CustomerEditTest, IncompleteOrImpossibleDatesAreRefusedBeforeSending)
{
    GuiFixture fixture(ThreeCustomers());
    fixture.start();
    TForm1& form = fixture.form();
    TForm2& d = *fixture.windows->Form2;
    form.SelectPosition(0);
    const std::string before = Snapshot(fixture.store());

    const struct
    {
        QLineEdit* field;
        QString typed; // digits; the mask puts in the slashes
        QString caption;
    } cases[] = {
        {d.ceBD, u"011524"_s, u"Begin Date"_s},  // a two-digit year
        {d.cePD, u"02302024"_s, u"Paid Date"_s}, // no 30 February
        {d.ceDD, u"1"_s, u"Due Date"_s},
        {d.ceANI, u"1231"_s, u"Anniversary Date"_s}, // no year
        {d.ceBD, u"13012024"_s, u"Begin Date"_s},
        {d.cePD, u"01010000"_s, u"Paid Date"_s}, // there is no year 0
    };
    // Each case opens Edit, types one bad date, tries to save, checks the refusal and cancels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        fixture.errorBoxes.clear();
        fixture.clearRequests();
        ASSERT_TRUE(WhileShown(
            d, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
            [&] {
                c.field->setFocus();
                // The field is cleared and the cursor put at the start, so the digits fill the
                // mask from its first place.
                c.field->clear();
                c.field->home(false);
                QTest::keyClicks(c.field, c.typed);
                QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
                EXPECT_TRUE(d.isVisible());
                EXPECT_EQ(QApplication::focusWidget(), c.field);
                QTest::mouseClick(d.ButtonGradient2, Qt::LeftButton);
            }));
        // Exactly one error box per case, naming the date field by its caption.
        EXPECT_EQ(fixture.errorBoxes,
                  QStringList{u"The field \""_s + c.caption +
                              u"\" does not hold a complete date of the form month/day/year "
                              u"with four year digits. Nothing was saved."_s})
            << fixture.errorBoxes.join(u'\n').toStdString();
        EXPECT_TRUE(fixture.requests().isEmpty()) << fixture.requests().join(u' ').toStdString();
    }
    // No refused date reached the store.
    EXPECT_EQ(Snapshot(fixture.store()), before);

    // A complete date typed in, and a field left empty, are sent.
    fixture.errorBoxes.clear();
    // A complete leap-day date is stored as year-month-day, and a date field emptied before saving
    // is stored as absent.
    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
        [&] {
            d.ceBD->setFocus();
            d.ceBD->clear();
            d.ceBD->home(false);
            QTest::keyClicks(d.ceBD, u"02292024"_s);
            d.ceANI->clear();
            QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton);
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    const refserver::Customer adams = Stored(fixture.store(), "Adams");
    EXPECT_EQ(adams.bd, "2024-02-29");
    EXPECT_FALSE(adams.ani.has_value());
}

// The calls of one customer, in the order the store lists them.
std::vector<refserver::Call> CallsOf(refserver::Store& store, std::int64_t customerId)
{
    std::vector<refserver::Call> out;
    for (const auto& k : store.calls())
        if (k.customerId == customerId)
            out.push_back(k);
    return out;
}

TEST(CallRecordTest, SaveCallPostsTheFieldsShowsTheReplyAndAddsTheLastTab)
{
    GuiFixture fixture({MakeCustomer("Adams", "Al"), MakeCustomer("Baker", "Bo")},
                       {{0, 1, "Incoming", "Anna", "2026-03-01", "09:00:00", "About Adams"},
                        {0, 2, "Incoming", "Anna", "2026-03-02", "10:00:00", "Earlier"}});
    fixture.start();
    TForm1& form = fixture.form();
    TForm4& d = *fixture.windows->Form4;
    const std::int64_t baker = Stored(fixture.store(), "Baker").id;
    // The handler box must offer exactly the configured list, starting on its first entry.
    const QStringList& handlers = tillora::settings::CallHandlers;
    form.SelectPosition(1);
    ASSERT_EQ(form.TabControl1->count(), 1);
    fixture.clearRequests();

    ASSERT_TRUE(WhileShown(
        d, [&] { form.SpeedButton9->click(); },
        [&] {
            EXPECT_EQ(d.windowTitle(), u"Tillora Call Record");
            // Unlike the edit dialog, Tag here holds the selected customer's id.
            EXPECT_EQ(d.Tag, baker);
            EXPECT_EQ(Items(d.ComboBox1), handlers);
            EXPECT_EQ(d.ComboBox1->currentIndex(), 0);
            EXPECT_TRUE(d.RadioButton1->isChecked());
            EXPECT_EQ(d.RadioButton1->text(), u"Incoming Call");
            EXPECT_EQ(d.RadioButton2->text(), u"Outgoing Call");
            EXPECT_EQ(d.Button1->text(), u"Cancel");
            EXPECT_EQ(d.Button2->text(), u"Save Call");
            d.ComboBox1->setCurrentIndex(2);
            d.RadioButton2->setChecked(true);
            d.Memo1->setPlainText(u"Line one\nLine two & 50% more"_s);
            // Before sending, the memo's line break becomes "\r\n". The direction is sent as the
            // radio button's word and the handler as the chosen entry's text.
            EXPECT_EQ(d.RequestFields(),
                      (QStringList{u"ID="_s + QString::number(baker), u"direction=Outgoing"_s,
                                   u"Handler="_s + handlers[2],
                                   u"textarea=Line one\r\nLine two & 50% more"_s}));
            d.Button2->click();
            EXPECT_FALSE(d.isVisible());
        }));
    // A saved call sends exactly two requests, the save and then a reload of the calls.
    EXPECT_EQ(d.result(), TForm4::ResultOk);
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    EXPECT_EQ(fixture.requests(),
              (QStringList{u"/manage/savecall.php"_s, u"/manage/callpile.php"_s}));

    const auto calls = CallsOf(fixture.store(), baker);
    ASSERT_EQ(calls.size(), 2u);
    const refserver::Call& saved = calls.back();
    EXPECT_EQ(saved.direction, "Outgoing");
    EXPECT_EQ(saved.handler, handlers[2].toStdString());
    EXPECT_EQ(saved.text, "Line one\r\nLine two & 50% more");
    // The confirmation repeats the date and time the server stored with the call.
    EXPECT_EQ(fixture.otherBoxes, QStringList{QString::fromStdString(
                                      "Call saved for customer " + std::to_string(baker) + " on " +
                                      saved.date + " at " + saved.time + ".")});

    // The strip of the same customer now ends with the new call.
    EXPECT_EQ(form.SelectedPosition(), 1);
    ASSERT_EQ(form.TabControl1->count(), 2);
    EXPECT_EQ(form.TabControl1->currentIndex(), 1);
    const QString date = QString::fromStdString(saved.date);
    // The tab caption turns the stored year-month-day into month/day/year: "2026-03-05" gives
    // mid(5,2) "03", mid(8,2) "05" and left(4) "2026", so "03/05/2026".
    EXPECT_EQ(form.TabControl1->tabText(1),
              date.mid(5, 2) + u'/' + date.mid(8, 2) + u'/' + date.left(4));
    // The strip's tag for the new call is the handler and the direction joined by " - ".
    EXPECT_EQ(form.StripTags.value(1), handlers[2] + u" - Outgoing"_s);
    EXPECT_EQ(form.StripTexts.value(1), u"Line one\r\nLine two & 50% more");
    // CallCount counts every call loaded, not only Baker's: the two from setup plus the new one.
    EXPECT_EQ(form.Calls.CallCount(), 3);
}

TEST(CallRecordTest, CancelSendsNothingAndTheControlsKeepTheirState)
{
    GuiFixture fixture({MakeCustomer("Adams", "Al"), MakeCustomer("Baker", "Bo")},
                       {{0, 1, "Incoming", "Anna", "2026-03-01", "09:00:00", "About Adams"}});
    fixture.start();
    TForm1& form = fixture.form();
    TForm4& d = *fixture.windows->Form4;
    const std::string before = Snapshot(fixture.store());
    fixture.clearRequests();

    // With nothing selected the call button opens no dialog.
    form.ListView1->selectionModel()->clearSelection();
    EXPECT_FALSE(WhileShown(d, [&] { form.SpeedButton9->click(); }));

    form.SelectPosition(0);
    ASSERT_TRUE(WhileShown(
        d, [&] { form.SpeedButton9->click(); },
        [&] {
            d.ComboBox1->setCurrentIndex(3);
            d.RadioButton2->setChecked(true);
            d.Memo1->setFocus();
            QTest::keyClicks(d.Memo1, u"a"_s);
            // Tab goes into the memo as a character instead of moving the focus.
            QTest::keyClick(d.Memo1, Qt::Key_Tab);
            QTest::keyClicks(d.Memo1, u"b"_s);
            EXPECT_EQ(d.Memo1->toPlainText(), u"a\tb");
            d.Button1->click();
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_EQ(d.result(), TForm4::ResultCancel);

    // A cancelled call dialog keeps its handler, its direction and its text for the next opening.
    ASSERT_TRUE(WhileShown(
        d, [&] { form.SpeedButton9->click(); },
        [&] {
            EXPECT_EQ(d.ComboBox1->currentIndex(), 3);
            EXPECT_TRUE(d.RadioButton2->isChecked());
            EXPECT_EQ(d.Memo1->toPlainText(), u"a\tb");
            // Closing the window also yields ResultCancel.
            d.close();
            EXPECT_FALSE(d.isVisible());
        }));
    EXPECT_EQ(d.result(), TForm4::ResultCancel);
    EXPECT_TRUE(fixture.requests().isEmpty()) << fixture.requests().join(u' ').toStdString();
    EXPECT_TRUE(fixture.otherBoxes.isEmpty());
    // Neither cancel changed anything stored.
    EXPECT_EQ(Snapshot(fixture.store()), before);
}

TEST(CallRecordTest, RecordMarksInTheNoteAreRefusedBeforeSending)
{
    GuiFixture fixture({MakeCustomer("Adams", "Al")});
    fixture.start();
    TForm1& form = fixture.form();
    TForm4& d = *fixture.windows->Form4;
    form.SelectPosition(0);
    const std::string before = Snapshot(fixture.store());

    const std::pair<Qt::Key, QString> marks[] = {{Qt::Key_copyright, u"\u00A9"_s},
                                                 {Qt::Key_registered, u"\u00AE"_s}};
    for (const auto& [key, mark] : marks) {
        SCOPED_TRACE(mark.toStdString());
        fixture.errorBoxes.clear();
        fixture.clearRequests();
        ASSERT_TRUE(WhileShown(
            d, [&] { QTest::mouseClick(form.SpeedButton9, Qt::LeftButton); },
            [&] {
                d.Memo1->setFocus();
                d.Memo1->clear();
                QTest::keyClicks(d.Memo1, u"Tillora "_s);
                // Press and release are sent with the mark as the event text, so the memo inserts
                // the character as if it had been typed.
                QTest::sendKeyEvent(QTest::Press, d.Memo1, key, mark, {});
                QTest::sendKeyEvent(QTest::Release, d.Memo1, key, mark, {});
                ASSERT_EQ(d.Memo1->toPlainText(), u"Tillora "_s + mark);
                QTest::mouseClick(d.Button2, Qt::LeftButton);
                // The refused save keeps the dialog open, leaves the note as typed and puts the
                // focus back on the memo.
                EXPECT_TRUE(d.isVisible());
                EXPECT_EQ(QApplication::focusWidget(), d.Memo1);
                EXPECT_EQ(d.Memo1->toPlainText(), u"Tillora "_s + mark);
                QTest::mouseClick(d.Button1, Qt::LeftButton);
            }));
        // Exactly one error box, and no confirmation box.
        EXPECT_EQ(fixture.errorBoxes,
                  QStringList{u"The field \"Conversation Details\" contains \u00A9 or \u00AE, "
                              u"which the call list cannot carry. Nothing was saved."_s})
            << fixture.errorBoxes.join(u'\n').toStdString();
        EXPECT_TRUE(fixture.otherBoxes.isEmpty()) << fixture.otherBoxes.join(u'\n').toStdString();
        EXPECT_TRUE(fixture.requests().isEmpty()) << fixture.requests().join(u' ').toStdString();
    }
    EXPECT_EQ(Snapshot(fixture.store()), before);
}

TEST(DormantMoveTest, NoKeepsTheCustomerYesMovesItAndDropsItsCalls)
{
    GuiFixture fixture(
        {MakeCustomer("Adams", "Al"), MakeCustomer("Baker", "Bo"), MakeCustomer("Carter", "Cy")},
        {{0, 1, "Incoming", "Anna", "2026-03-01", "09:00:00", "A"},
         {0, 2, "Incoming", "Anna", "2026-03-02", "09:00:00", "B1"},
         {0, 2, "Outgoing", "Anna", "2026-03-03", "09:00:00", "B2"},
         {0, 3, "Incoming", "Anna", "2026-03-04", "09:00:00", "C"}});
    fixture.start();
    TForm1& form = fixture.form();
    const std::int64_t baker = Stored(fixture.store(), "Baker").id;
    const std::string before = Snapshot(fixture.store());
    const QString question = u"Are you sure you want to make this customer Dormant?"_s;
    fixture.clearRequests();

    // With nothing selected the dormant button asks nothing and sends nothing.
    form.ListView1->selectionModel()->clearSelection();
    form.ButtonGradient1->click();
    EXPECT_TRUE(fixture.otherBoxes.isEmpty());
    EXPECT_TRUE(fixture.requests().isEmpty());

    form.SelectPosition(1);
    // nextAnswer scripts the reply to the next question box.
    fixture.nextAnswer = MessageBoxes::Answer::No;
    form.ButtonGradient1->click();
    EXPECT_EQ(fixture.otherBoxes, QStringList{question});
    EXPECT_TRUE(fixture.requests().isEmpty()) << fixture.requests().join(u' ').toStdString();
    EXPECT_EQ(Snapshot(fixture.store()), before);
    // Answering No leaves the store and the selection as they were.
    EXPECT_EQ(form.SelectedPosition(), 1);

    fixture.otherBoxes.clear();
    fixture.nextAnswer = MessageBoxes::Answer::Yes;
    form.ButtonGradient1->click();
    EXPECT_EQ(fixture.otherBoxes.value(0), question);
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    // Answering Yes sends the dormant request with the customer's id, then reloads the list, the
    // statistics and the calls in this order.
    EXPECT_EQ(
        fixture.requests(),
        (QStringList{u"/manage/dormantcontact.php?ID="_s + QString::number(baker),
                     u"/manage/datapile.php"_s, u"/quickstats.php"_s, u"/manage/callpile.php"_s}));
    EXPECT_EQ(Captions(form), (QStringList{u"Adams, Al"_s, u"Carter, Cy"_s}));
    // Once Baker has gone, the selection falls on position 0, Adams, whose name fills the heading.
    EXPECT_EQ(form.SelectedPosition(), 0);
    EXPECT_EQ(form.Label3->text(), u"Client Detail Data Sheet - Al Adams");

    const auto dormant = fixture.store().dormantCustomers();
    ASSERT_EQ(dormant.size(), 1u);
    EXPECT_EQ(dormant[0].id, baker);
    // The move takes Baker's two calls out of the store, leaving the two of Adams and Carter,
    // which is also what the window counts.
    EXPECT_TRUE(CallsOf(fixture.store(), baker).empty());
    EXPECT_EQ(fixture.store().calls().size(), 2u);
    EXPECT_EQ(form.Calls.CallCount(), 2);
}

// How a flat button looks on its bar: the share of its inner pixels in the
// bar's colour, how many are in the caption colour, and whether the band along
// its edges differs from the bar (a frame).
struct FlatLook
{
    // Share, from 0 to 1, of the inner pixels close to the bar's colour.
    double barShare = 0;
    // Number of inner pixels close to the caption colour.
    int captionPixels = 0;
    // Set when any pixel in the outer band strays from the bar's colour.
    bool framed = false;
};

// Grabs the button's area from its parent, so the pixels are the ones the bar actually shows at
// that spot.
FlatLook LookOf(const QToolButton* button)
{
    // The bar colour is the parent's Window role; the caption colour is the application's
    // HighlightedText.
    const QColor bar = button->parentWidget()->palette().color(QPalette::Window);
    const QColor caption = QGuiApplication::palette().color(QPalette::HighlightedText);
    // Colours count as close when their channel differences add up to at most 45. For example
    // (255,255,0) and (240,250,10) differ by 15+5+10 = 30, so they are close.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <=
               45;
    };
    const QImage image = button->parentWidget()->grab(button->geometry()).toImage();
    FlatLook look;
    int inner = 0, onBar = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Distance to the nearest border. Distances 0 and 1 form the frame band, distance 2 is
            // skipped, and 3 or more counts as inner.
            const int edge = std::min({x, y, image.width() - 1 - x, image.height() - 1 - y});
            if (edge < 2)
                look.framed = look.framed || !near(c, bar);
            else if (edge >= 3) {
                ++inner;
                onBar += near(c, bar);
                look.captionPixels += near(c, caption);
            }
        }
    }
    // A button under seven pixels wide or high has no inner pixels; its share is then 0 instead of
    // a division by zero.
    look.barShare = inner ? double(onBar) / inner : 0;
    return look;
}

TEST(OpenerButtonsTest, FlatButtonCaptionsStayReadableUnderThePointer)
{
    GuiFixture fixture(ThreeCustomers());
    fixture.start();
    TForm1& form = fixture.form();
    QWidget* const elsewhere = form.Label3;

    for (QToolButton* button : {form.SpeedButton1, form.SpeedButton2, form.SpeedButton3,
                                form.SpeedButton4, form.SpeedButton9}) {
        SCOPED_TRACE(button->text().toStdString());
        ASSERT_TRUE(button->isVisible());
        // Off, on and off again, so the look must also come back once the pointer leaves.
        for (const bool hovered : {false, true, false}) {
            SCOPED_TRACE(hovered ? "under the pointer" : "pointer elsewhere");
            // Moving onto Label3 takes the pointer off the button.
            QTest::mouseMove(hovered ? static_cast<QWidget*>(button) : elsewhere);
            // The grab waits until the button reports the hover state, so the picture matches it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return button->underMouse() == hovered; }));
            const FlatLook look = LookOf(button);
            // Hovered or not, most of the inner area stays bar-coloured and the caption stays
            // visible; a frame shows only while hovered.
            EXPECT_GE(look.barShare, 0.6);
            EXPECT_GE(look.captionPixels, 10);
            EXPECT_EQ(look.framed, hovered);
        }
    }
}

} // namespace

namespace {

TEST(AuthenticationTest, EveryWindowWritesToAServerThatProtectsAllScripts)
{
    // The reference server requires authentication on every script here, so each write below only
    // succeeds if that window's requests carry it.
    GuiFixture fixture(GuiFixture::RequireAuthentication{},
                       {MakeCustomer("Adams", "Al"), MakeCustomer("Baker", "Bo")});
    fixture.start();
    TForm1& form = fixture.form();
    ASSERT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    // Startup already listed both customers under authentication.
    ASSERT_EQ(form.ListModel->count(), 2);

    // A new customer through the edit dialog.
    TForm2& edit = *fixture.windows->Form2;
    // Add with nothing selected, through the edit dialog.
    form.ListView1->selectionModel()->clearSelection();
    ASSERT_TRUE(WhileShown(
        edit, [&] { QTest::mouseClick(form.SpeedButton1, Qt::LeftButton); },
        [&] {
            edit.txtLN->setText(u"Zeller"_s);
            edit.txtFN->setText(u"Zoe"_s);
            QTest::mouseClick(edit.ButtonGradient1, Qt::LeftButton);
        }));
    EXPECT_EQ(edit.result(), TForm2::ResultSaved);
    // The new customer's stored fn shows the write went through.
    EXPECT_EQ(Stored(fixture.store(), "Zeller").fn, "Zoe");

    // A change of the first customer through the same dialog.
    form.SelectPosition(0);
    ASSERT_TRUE(WhileShown(
        edit, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
        [&] {
            edit.txtFN->setText(u"Alan"_s);
            QTest::mouseClick(edit.ButtonGradient1, Qt::LeftButton);
        }));
    // The edit through the same dialog must reach the store as well.
    EXPECT_EQ(Stored(fixture.store(), "Adams").fn, "Alan");

    // A call through the call dialog.
    TForm4& call = *fixture.windows->Form4;
    form.SelectPosition(0);
    ASSERT_TRUE(WhileShown(
        call, [&] { QTest::mouseClick(form.SpeedButton9, Qt::LeftButton); },
        [&] {
            call.Memo1->setPlainText(u"Asked for the new release"_s);
            QTest::mouseClick(call.Button2, Qt::LeftButton);
        }));
    // The call dialog's save must store exactly one call for Adams.
    const auto calls = CallsOf(fixture.store(), Stored(fixture.store(), "Adams").id);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Asked for the new release");

    // None of the three writes raised an error box.
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
}

} // namespace
