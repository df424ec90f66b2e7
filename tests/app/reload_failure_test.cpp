// Loads that fail part-way, against a scripted server: a failed list load
// leaves the list, the table and the selection as they were, and a reload
// that fails after a stored write says that the write was stored.

#include "gui_fixture.h"

#include "customer_list_model.h"
#include "list_format.h"
#include "scripted_server.h"
#include "tform1.h"
#include "tform2.h"
#include "tform4.h"

#include <gtest/gtest.h>

#include <QCommandLinkButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <string>

namespace {

using namespace Qt::StringLiterals;

// List answers carry this header line; the answers from Ok and Broken carry no headers at all.
const std::string Utf8 = "Content-Type: text/html; charset=UTF-8";

// Each customer gets first name "Al" and an id equal to its 1-based position, so {"Adams",
// "Baker", "Carter"} gets ids 1, 2 and 3. The id is set after push_back so that out.size() already
// counts the new customer.
std::vector<refserver::Customer> Customers(const std::vector<std::string>& lastNames)
{
    std::vector<refserver::Customer> out;
    for (const std::string& ln : lastNames) {
        out.push_back(MakeCustomer(ln, "Al"));
        out.back().id = std::int64_t(out.size());
    }
    return out;
}

// A 200 answer whose body is the list text of exactly these customers.
scripted::Exchange List(const std::vector<refserver::Customer>& customers)
{
    return scripted::Answer("HTTP/1.1 200 OK", {Utf8}, refserver::CustomerListText(customers));
}

scripted::Exchange Ok(std::string_view body)
{
    return scripted::Answer("HTTP/1.1 200 OK", {}, body);
}

scripted::Exchange Broken()
{
    return scripted::Answer("HTTP/1.1 500 Internal Server Error", {}, "Error: broken");
}

// The list's captions in list order, so that the whole list is compared in one expectation.
QStringList Captions(TForm1& form)
{
    QStringList out;
    for (int i = 0; i < form.ListModel->count(); ++i)
        out << form.ListModel->caption(i);
    return out;
}

// The start-up loads (list, statistics, call log), then `later`.
std::vector<scripted::Exchange> StartUpThen(std::vector<scripted::Exchange> later)
{
    // The three start-up answers come first, so the answers in `later` serve only the requests the
    // test makes after start-up.
    std::vector<scripted::Exchange> script = {
        List(Customers({"Adams", "Baker", "Carter"})), Ok("stats"), Ok("0<br>")};
    for (scripted::Exchange& e : later)
        script.push_back(std::move(e));
    return script;
}

TEST(ListLoadFailureTest, AFailureAtAnyStepLeavesTheListTableAndSelection)
{
    // A newer list that sorts a customer first: had any of it been taken,
    // the entries or the selection would show it.
    const std::vector<refserver::Customer> newer = Customers({"Aaberg", "Adams", "Baker", "Carter"});
    std::string cut = refserver::CustomerListText(newer);
    cut.resize(cut.size() - 40); // the last record cut short
    // Each case names the step that fails during a refresh. The count-header case sends a count
    // written as a word rather than a digit, and the record case sends the newer list with its end
    // cut off.
    const struct
    {
        const char* step;
        std::vector<scripted::Exchange> refresh;
    } cases[] = {
        {"the list request", {Broken()}},
        {"the count header", {scripted::Answer("HTTP/1.1 200 OK", {Utf8}, "four<br>")}},
        {"the statistics request", {List(newer), Broken()}},
        {"a record", {scripted::Answer("HTTP/1.1 200 OK", {Utf8}, cut), Ok("stats")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // A copy is taken because `cases` is const, while StartUpThen takes its vector by value
        // and moves from it.
        std::vector<scripted::Exchange> refresh = c.refresh;
        scripted::ScriptedServer server(StartUpThen(std::move(refresh)));
        GuiFixture fixture;
        fixture.start(QString::fromStdString(server.address("")));
        TForm1& form = fixture.form();
        // Baker, at position 1, is selected before the refresh, so that a failed refresh can be
        // checked against an existing selection.
        ClickListEntry(form, 1);
        ASSERT_EQ(form.Label3->text(), u"Client Detail Data Sheet - Al Baker");

        QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
        // This is an ASSERT because the checks below are only meaningful once the failed refresh
        // has finished.
        ASSERT_TRUE(fixture.waitUntilIdle());
        // Each failing step must raise exactly one error box. If the count differs, the joined
        // texts of the boxes are printed.
        EXPECT_EQ(fixture.errorBoxes.size(), 1) << fixture.errorBoxes.join(u'\n').toStdString();
        EXPECT_EQ(Captions(form), (QStringList{u"Adams, Al"_s, u"Baker, Al"_s, u"Carter, Al"_s}));
        EXPECT_EQ(form.Customers.CustomerCount(), 3);
        EXPECT_EQ(form.SelectedPosition(), 1);
        EXPECT_EQ(form.Label3->text(), u"Client Detail Data Sheet - Al Baker");
        EXPECT_FALSE(form.Panel6->isVisible());

        // The commands still act on the customer shown.
        TForm2& edit = *fixture.windows->Form2;
        // The edit dialog that SpeedButton2 opens after the failure must still hold Baker's last
        // name.
        EXPECT_TRUE(WhileShown(
            edit, [&] { QTest::mouseClick(form.SpeedButton2, Qt::LeftButton); },
            [&] {
                EXPECT_EQ(edit.txtLN->text(), u"Baker");
                QTest::mouseClick(edit.ButtonGradient2, Qt::LeftButton);
            }));
        TForm4& call = *fixture.windows->Form4;
        EXPECT_TRUE(WhileShown(
            call, [&] { QTest::mouseClick(form.SpeedButton9, Qt::LeftButton); },
            [&] {
                // The call dialog's Tag is the customer id, and Baker's id is 2 in the start-up
                // list.
                EXPECT_EQ(call.Tag, 2);
                QTest::mouseClick(call.Button1, Qt::LeftButton);
            }));
    }
}

TEST(StoredWriteTest, AReloadThatFailsAfterAStoredWriteSaysTheWriteWasStored)
{
    // After Baker is moved away, the reloaded list holds Adams and Carter, renumbered 1 and 2 by
    // Customers.
    const std::vector<refserver::Customer> afterMove = Customers({"Adams", "Carter"});
    const struct
    {
        const char* name;
        std::function<std::vector<scripted::Exchange>()> later;
        std::function<void(GuiFixture&)> write;
        QString said;
    } cases[] = {
        {"a dormant move whose list reload fails",
         [] { return std::vector<scripted::Exchange>{Ok("Moved."), Broken()}; },
         [](GuiFixture& f) { QTest::mouseClick(f.form().ButtonGradient1, Qt::LeftButton); },
         u"The customer was moved to the dormant list, but the customer list could not be "
         "reloaded:\n\n"_s},
        {"a dormant move whose call log reload fails",
         [&] {
             // The move succeeds, then the list and statistics reload, and only the call log
             // request fails. This gives the order of the requests that follow a dormant move.
             return std::vector<scripted::Exchange>{Ok("Moved."), List(afterMove), Ok("stats"),
                                                    Broken()};
         },
         [](GuiFixture& f) { QTest::mouseClick(f.form().ButtonGradient1, Qt::LeftButton); },
         u"The customer was moved to the dormant list, but the call history could not be "
         "reloaded:\n\n"_s},
        {"a call save whose call log reload fails",
         [] { return std::vector<scripted::Exchange>{Ok("Call saved."), Broken()}; },
         [](GuiFixture& f) {
             TForm4& d = *f.windows->Form4;
             EXPECT_TRUE(WhileShown(
                 d, [&] { QTest::mouseClick(f.form().SpeedButton9, Qt::LeftButton); },
                 [&] { QTest::mouseClick(d.Button2, Qt::LeftButton); }));
         },
         u"The call was saved, but the call history could not be reloaded:\n\n"_s},
        {"a customer save whose list reload fails",
         [] { return std::vector<scripted::Exchange>{Ok("Customer 2 updated."), Broken()}; },
         [](GuiFixture& f) {
             // "Customer 2" matches Baker's id, since Baker is the selected entry.
             TForm2& d = *f.windows->Form2;
             EXPECT_TRUE(WhileShown(
                 d, [&] { QTest::mouseClick(f.form().SpeedButton2, Qt::LeftButton); },
                 [&] { QTest::mouseClick(d.ButtonGradient1, Qt::LeftButton); }));
         },
         u"The customer was saved, but the customer list could not be reloaded:\n\n"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `later` is called here so that each case builds a fresh script.
        scripted::ScriptedServer server(StartUpThen(c.later()));
        GuiFixture fixture;
        fixture.start(QString::fromStdString(server.address("")));
        ClickListEntry(fixture.form(), 1);
        // Yes answers any question box the write raises, such as the confirmation that the
        // dormant-move cases meet.
        fixture.nextAnswer = MessageBoxes::Answer::Yes;
        c.write(fixture);
        ASSERT_TRUE(fixture.waitUntilIdle());
        ASSERT_EQ(fixture.errorBoxes.size(), 1) << fixture.errorBoxes.join(u'\n').toStdString();
        const QString box = fixture.errorBoxes[0];
        // The box must begin with the sentence saying that the write was stored, and must then
        // carry the server's status text.
        EXPECT_TRUE(box.startsWith(c.said)) << box.toStdString();
        EXPECT_TRUE(box.contains(u"500 Internal Server Error"_s)) << box.toStdString();
        // The progress display must be hidden again after the failed reload.
        EXPECT_FALSE(fixture.progress().isVisible());
    }
}

} // namespace
