// The operator stays on the customer they chose, through real clicks and
// typing: after a save, an addition, a rename or a refresh the selection
// follows the customer, not the list position; a new customer starts empty;
// a call's note never moves to another customer; the call strip shows the
// call log just loaded.

#include "gui_fixture.h"

#include "customer_list_model.h"
#include "label_text.h"
#include "scripted_server.h"
#include "tform1.h"
#include "tform2.h"
#include "tform4.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCommandLinkButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <string>

namespace {

using namespace Qt::StringLiterals;

std::int64_t IdOf(refserver::Store& store, const std::string& ln)
{
    for (const auto& list : {store.activeCustomers(), store.dormantCustomers()})
        for (const auto& c : list)
            if (c.ln == ln)
                return c.id;
    ADD_FAILURE() << "no stored customer " << ln;
    return 0;
}

QString SelectedCaption(TForm1& form)
{
    const int position = form.SelectedPosition();
    return position < 0 ? QString() : form.ListModel->caption(position);
}

// Replaces a field's text as the operator does: select all, type.
void Retype(QLineEdit* field, const QString& text)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// The customer the next "Add Call" goes on.
int AddCallCustomer(TForm1& form, TForm4& dialog)
{
    int tag = -1;
    WhileShown(
        dialog, [&] { QTest::mouseClick(form.SpeedButton9, Qt::LeftButton); },
        [&] {
            tag = dialog.Tag;
            QTest::mouseClick(dialog.Button1, Qt::LeftButton);
        });
    return tag;
}

std::vector<refserver::Customer> BeckerBishopNelson()
{
    return {MakeCustomer("Becker", "Otto"), MakeCustomer("Bishop", "Tracy"),
            MakeCustomer("Nelson", "Judy")};
}

TEST(CustomerSelectionTest, AfterASaveTheSelectionFollowsTheCustomer)
{
    const struct
    {
        const char* name;
        bool add;
        QString ln, fn;
        // Another operator's change while the dialog is open.
        std::function<void(refserver::Store&)> meanwhile;
        QString selected, heading;
        std::string customer; // the stored last name of the selected customer
    } cases[] = {
        {"an addition that sorts first", true, u"Aaron"_s, u"Abe"_s, {}, u"Aaron, Abe"_s,
         u"Abe Aaron"_s, "Aaron"},
        {"a rename that sorts first", false, u"Adler"_s, u"Tracy"_s, {}, u"Adler, Tracy"_s,
         u"Tracy Adler"_s, "Adler"},
        {"an edit after another operator's addition", false, u"Bishop"_s, u"Tracey"_s,
         [](refserver::Store& s) { s.addCustomer(MakeCustomer("Aaberg", "Ada")); },
         u"Bishop, Tracey"_s, u"Tracey Bishop"_s, "Bishop"},
        // Which of the two is the operator's own is unknown: the customer
        // selected before stays selected.
        {"an addition whose names another operator added too", true, u"Aaron"_s, u"Abe"_s,
         [](refserver::Store& s) { s.addCustomer(MakeCustomer("Aaron", "Abe")); },
         u"Bishop, Tracy"_s, u"Tracy Bishop"_s, "Bishop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuiFixture fixture(BeckerBishopNelson());
        fixture.start();
        TForm1& form = fixture.form();
        TForm2& dialog = *fixture.windows->Form2;
        ClickListEntry(form, 1);
        ASSERT_EQ(SelectedCaption(form), u"Bishop, Tracy");

        ASSERT_TRUE(WhileShown(
            dialog,
            [&] { QTest::mouseClick(c.add ? form.SpeedButton1 : form.SpeedButton2, Qt::LeftButton); },
            [&] {
                Retype(dialog.txtLN, c.ln);
                Retype(dialog.txtFN, c.fn);
                if (c.meanwhile)
                    c.meanwhile(fixture.store());
                QTest::mouseClick(dialog.ButtonGradient1, Qt::LeftButton);
                EXPECT_FALSE(dialog.isVisible());
            }));
        EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
        EXPECT_EQ(SelectedCaption(form), c.selected);
        EXPECT_EQ(form.Label3->text(), u"Client Detail Data Sheet - "_s + c.heading);
        EXPECT_EQ(form.Label13->text(),
                  u"Customer ID: "_s + QString::number(IdOf(fixture.store(), c.customer)));
        EXPECT_FALSE(form.Panel6->isVisible());
        // The next call goes on the customer shown.
        EXPECT_EQ(AddCallCustomer(form, *fixture.windows->Form4),
                  IdOf(fixture.store(), c.customer));
    }
}

TEST(CustomerSelectionTest, RefreshFollowsTheCustomerOrKeepsThePositionWhenItIsGone)
{
    GuiFixture fixture(BeckerBishopNelson());
    fixture.start();
    TForm1& form = fixture.form();
    ClickListEntry(form, 1);

    const struct
    {
        const char* name;
        std::function<void(refserver::Store&)> meanwhile;
        int position;
        QString selected;
    } steps[] = {
        {"another operator adds a customer before it",
         [](refserver::Store& s) { s.addCustomer(MakeCustomer("Aaberg", "Ada")); }, 2,
         u"Bishop, Tracy"_s},
        {"another operator renames it",
         [](refserver::Store& s) {
             refserver::Customer bishop = s.activeCustomers()[2];
             bishop.ln = "Zorn";
             s.modifyCustomer(bishop);
         },
         3, u"Zorn, Tracy"_s},
        {"another operator moves it to the dormant list",
         [](refserver::Store& s) { s.moveToDormant(s.activeCustomers()[3].id); }, 2,
         u"Nelson, Judy"_s},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.meanwhile(fixture.store());
        QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
        ASSERT_TRUE(fixture.waitUntilIdle());
        EXPECT_EQ(form.SelectedPosition(), step.position);
        EXPECT_EQ(SelectedCaption(form), step.selected);
        EXPECT_EQ(form.Edit1->text(), step.selected);
        EXPECT_FALSE(form.Panel6->isVisible());
    }
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
}

// The strip is built again whenever a call log arrives: at start-up, and
// after a dormant move that selects the first customer before the log is
// reloaded.
TEST(CustomerSelectionTest, TheCallStripShowsTheCallLogJustLoaded)
{
    const auto call = [](int customer, const std::string& text) {
        return refserver::Call{0, customer, "Incoming", "Anna", "2026-03-02", "10:15:00", text};
    };
    GuiFixture fixture(
        {MakeCustomer("Adams", "Al"), MakeCustomer("Baker", "Bo"), MakeCustomer("Carter", "Cy")},
        {call(1, "First"), call(2, "Other"), call(1, "Second"), call(1, "Third")});
    fixture.start();
    TForm1& form = fixture.form();
    ASSERT_EQ(SelectedCaption(form), u"Adams, Al");
    EXPECT_EQ(form.StripTexts, (QStringList{u"First"_s, u"Second"_s, u"Third"_s}));
    EXPECT_EQ(form.TabControl1->count(), 3);
    EXPECT_EQ(form.TabControl1->currentIndex(), 2);
    EXPECT_TRUE(form.Image1->isVisible());
    EXPECT_EQ(form.Label27->text(), AcceleratorRichText(u"Third"_s));

    // Another operator logs a call on Adams; Carter is moved to the dormant
    // list, and the list selects Adams again.
    ClickListEntry(form, 2);
    fixture.store().saveCall(call(1, "Fourth"));
    fixture.nextAnswer = MessageBoxes::Answer::Yes;
    QTest::mouseClick(form.ButtonGradient1, Qt::LeftButton);
    ASSERT_TRUE(fixture.waitUntilIdle());
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    ASSERT_EQ(SelectedCaption(form), u"Adams, Al");
    EXPECT_EQ(form.StripTexts,
              (QStringList{u"First"_s, u"Second"_s, u"Third"_s, u"Fourth"_s}));
    EXPECT_EQ(form.TabControl1->count(), 4);
    EXPECT_EQ(form.Label27->text(), AcceleratorRichText(u"Fourth"_s));
}

struct CallDialogState
{
    QString note;
    int handler; // -1: whichever the dialog preselects
    bool outgoing;
};

CallDialogState StateOf(const TForm4& d)
{
    return {d.Memo1->toPlainText(), d.ComboBox1->currentIndex(), d.RadioButton2->isChecked()};
}

// Opens "Add Call" for the selected customer, checks what it shows, then
// runs `act` in it.
void AddCall(TForm1& form, TForm4& d, const CallDialogState& expected,
             const std::function<void()>& act)
{
    ASSERT_TRUE(WhileShown(
        d, [&] { QTest::mouseClick(form.SpeedButton9, Qt::LeftButton); },
        [&] {
            const CallDialogState shown = StateOf(d);
            EXPECT_EQ(shown.note, expected.note);
            if (expected.handler >= 0) {
                EXPECT_EQ(shown.handler, expected.handler);
            }
            EXPECT_EQ(shown.outgoing, expected.outgoing);
            act();
        }));
}

// The operator's own choices stay; the note stays only with its customer
// and only until it is stored.
TEST(CustomerSelectionTest, ACallsNoteStaysWithItsCustomerUntilSaved)
{
    GuiFixture fixture({MakeCustomer("Adams", "Al"), MakeCustomer("Baker", "Bo")});
    fixture.start();
    TForm1& form = fixture.form();
    TForm4& d = *fixture.windows->Form4;
    const QString adamsNote = u"Asked about the renewal"_s;
    const QString bakerNote = u"Checks print too low"_s;

    AddCall(form, d, {u""_s, -1, false}, [&] {
        d.ComboBox1->setCurrentIndex(2);
        QTest::mouseClick(d.RadioButton2, Qt::LeftButton);
        QTest::keyClicks(d.Memo1, adamsNote);
        QTest::mouseClick(d.Button1, Qt::LeftButton); // Cancel
    });
    // Cancelled: the same customer finds everything as typed.
    AddCall(form, d, {adamsNote, 2, true},
            [&] { QTest::mouseClick(d.Button1, Qt::LeftButton); });
    // Another customer: the note starts empty, the handler and direction stay.
    ClickListEntry(form, 1);
    AddCall(form, d, {u""_s, 2, true}, [&] {
        QTest::keyClicks(d.Memo1, bakerNote);
        QTest::mouseClick(d.Button2, Qt::LeftButton); // Save Call
    });
    EXPECT_TRUE(fixture.errorBoxes.isEmpty()) << fixture.errorBoxes.join(u'\n').toStdString();
    const auto calls = fixture.store().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].customerId, IdOf(fixture.store(), "Baker"));
    EXPECT_EQ(calls[0].text, bakerNote.toStdString());
    EXPECT_EQ(calls[0].direction, "Outgoing");
    EXPECT_EQ(form.StripTexts, QStringList{bakerNote});
    // Saved: the next call for the same customer starts a note of its own.
    AddCall(form, d, {u""_s, 2, true}, [&] { QTest::mouseClick(d.Button1, Qt::LeftButton); });
    // Back to the first customer: the note typed for it went when the dialog
    // opened for another.
    ClickListEntry(form, 0);
    AddCall(form, d, {u""_s, 2, true}, [&] { QTest::mouseClick(d.Button1, Qt::LeftButton); });
    EXPECT_EQ(fixture.store().calls().size(), 1u);
}

TEST(CustomerSelectionTest, AFailedCallSaveKeepsTheNoteForTheSameCustomerOnly)
{
    GuiFixture fixture({MakeCustomer("Adams", "Al"), MakeCustomer("Baker", "Bo")});
    scripted::RefusingPort refusing;
    fixture.start(fixture.baseAddress(), QString::fromStdString(refusing.address("")));
    TForm1& form = fixture.form();
    TForm4& d = *fixture.windows->Form4;
    const QString note = u"Lost the product key"_s;

    AddCall(form, d, {u""_s, -1, false}, [&] {
        d.ComboBox1->setCurrentIndex(1);
        QTest::keyClicks(d.Memo1, note);
        QTest::mouseClick(d.Button2, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible()) << "a failed save keeps the dialog open";
        EXPECT_EQ(StateOf(d).note, note);
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    });
    ASSERT_EQ(fixture.errorBoxes.size(), 1);
    AddCall(form, d, {note, 1, false}, [&] { QTest::mouseClick(d.Button1, Qt::LeftButton); });
    ClickListEntry(form, 1);
    AddCall(form, d, {u""_s, 1, false}, [&] { QTest::mouseClick(d.Button1, Qt::LeftButton); });
    EXPECT_TRUE(fixture.store().calls().empty());
}

} // namespace
