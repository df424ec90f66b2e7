// The detail panel, the call strip, the grouped view and the find box, on
// crafted tables so that every edge of the stored data can be shown.

#include "gui_fixture.h"

#include "customer_list_model.h"
#include "label_text.h"
#include "list_text.h"
#include "scripted_server.h"
#include "tab_stop_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QTreeView>

namespace {

using namespace Qt::StringLiterals;

// Header sent with the customer and call lists so that their bodies are read as UTF-8; the
// statistics answer goes without it.
const std::string Utf8 = "Content-Type: text/html; charset=UTF-8";

// One customer for the crafted list, filled by brace order: id, last name, first name, state,
// second phone, paid date, active flag, business name, so a shorter initializer keeps the defaults
// for the rest.
struct Row
{
    QString id, ln, fn, st = u"DE"_s, p2 = u"3025550101"_s, pd = u"2026-01-10"_s, act = u"1"_s,
                        bn = u"Lee & Sons"_s;
};

// Builds the customer list reply with the columns in a fixed order: id, last, first, business,
// street, city, state, zip, first phone, second phone, mail, then fixed texts, the serial "0042",
// paid date and active flag last.
QString CustomerList(const std::vector<Row>& rows)
{
    QList<QStringList> records;
    for (const Row& r : rows)
        records << QStringList{r.id,
                               r.ln,
                               r.fn,
                               r.bn,
                               u"1 Main St"_s,
                               u"Dover"_s,
                               r.st,
                               u"19901"_s,
                               u"3025550100"_s,
                               r.p2,
                               u"a@b.c"_s,
                               u"Web Search"_s,
                               u"CD By Mail"_s,
                               u"0042"_s,
                               u"TLR-1"_s,
                               u"Unlimited"_s,
                               u"2020-01-15"_s,
                               u"2027-01-15"_s,
                               u"2026-01-15"_s,
                               r.pd,
                               r.act};
    // ListResponse encodes the records as the reply body expected by the window's list loader.
    return ListResponse(records);
}

QString CallList(const std::vector<QStringList>& calls)
{
    // Call records pass through as given: id, customer id, direction, person, date, time, text.
    return ListResponse(QList<QStringList>(calls.begin(), calls.end()));
}

// The main window with the given lists behind a scripted server.
class BrowserFixture
{
public:
    // Later exchanges answer the requests made after start-up, in order, such as the state list
    // asked for by the grouped view.
    BrowserFixture(const std::vector<Row>& customers, const std::vector<QStringList>& calls,
                   std::vector<scripted::Exchange> later = {})
    {
        // Start-up asks for the customer list, the statistics and the call log in this order, so
        // the answers must follow it.
        std::vector<scripted::Exchange> script = {
            scripted::Answer("HTTP/1.1 200 OK", {Utf8}, CustomerList(customers).toStdString()),
            scripted::Answer("HTTP/1.1 200 OK", {}, "stats"),
            scripted::Answer("HTTP/1.1 200 OK", {Utf8}, CallList(calls).toStdString()),
        };
        for (scripted::Exchange& e : later)
            script.push_back(std::move(e));
        // The server must exist before start() so its address can be handed to the window.
        server = std::make_unique<scripted::ScriptedServer>(std::move(script));
        fixture.start(QString::fromStdString(server->address("")));
    }
    TForm1& form() { return fixture.form(); }

    // Declared before the fixture, so it is destroyed after it: the window is torn down while the
    // server still listens.
    std::unique_ptr<scripted::ScriptedServer> server;
    GuiFixture fixture;
};

// Raw label text, tabs and all, with nothing stripped.
QString Plain(QLabel* label)
{
    return label->text();
}

TEST(DetailPanelTest, ShowsTheSelectedCustomerAsStored)
{
    // The first customer has an empty second phone, an unreadable paid date and active flag "0";
    // the others carry "-1", an unknown "7" and the default "1".
    BrowserFixture b(
        {{u"7"_s, u"Lee"_s, u"Ann"_s, u"DE"_s, u""_s, u"0000-00-00"_s, u"0"_s},
         {u"8"_s, u"Moe"_s, u"Bo"_s, u"DE"_s, u"3025550101"_s, u"2026-01-10"_s, u"-1"_s},
         {u"9"_s, u"Nox"_s, u"Cy"_s, u"DE"_s, u"3025550101"_s, u"2026-01-10"_s, u"7"_s},
         {u"10"_s, u"Oak"_s, u"Di"_s}},
        {});
    TForm1& form = b.form();
    // Any message box raised during loading fails the test, with its texts joined into the output.
    ASSERT_TRUE(b.fixture.errorBoxes.isEmpty()) << b.fixture.errorBoxes.join(u'\n').toStdString();

    // The first entry was selected by the load.
    EXPECT_EQ(Plain(form.Label3), u"Client Detail Data Sheet - Ann Lee");
    EXPECT_EQ(form.Edit1->text(), u"Lee, Ann");
    EXPECT_EQ(Plain(form.lblBN), u"Lee & Sons");
    EXPECT_EQ(Plain(form.lblP1), u"(302) 555-0100");
    EXPECT_EQ(Plain(form.lblP2), u"Unknown");
    EXPECT_EQ(Plain(form.Label13), u"Customer ID: 7");
    // Anniversary, serial and paid date come from the fixed columns; the serial keeps its leading
    // zeros.
    EXPECT_EQ(Plain(form.Label16), u"Serial #: \t\t0042");
    EXPECT_EQ(Plain(form.Label18), u"Paid Date: \t\tError Date");
    EXPECT_EQ(Plain(form.Label19), u"Anniversary: \t\t01/15/2026");
    EXPECT_EQ(Plain(form.Label22), u"User Status: \t\tExpired");

    // Status texts; an unknown status leaves the previous one.
    const std::pair<int, QString> statuses[] = {{3, u"User Status: \t\tCurrent"_s},
                                                {1, u"User Status: \t\tDormant"_s},
                                                {2, u"User Status: \t\tDormant"_s},
                                                {3, u"User Status: \t\tCurrent"_s},
                                                {2, u"User Status: \t\tCurrent"_s}};
    // Trace: position 3 ("1") gives Current, 1 ("-1") Dormant, 2 ("7") keeps Dormant, 3 Current
    // again, 2 keeps Current.
    for (const auto& [position, text] : statuses) {
        form.SelectPosition(position);
        EXPECT_EQ(Plain(form.Label22), text) << position;
    }

    // Tabs expand to stops of eight average character widths.
    const int stop = 8 * form.Label16->fontMetrics().averageCharWidth();
    EXPECT_GE(form.Label16->sizeHint().width(),
              2 * stop + form.Label16->fontMetrics().horizontalAdvance(u"0042"_s) - 1);

    // A deselection changes nothing but the overlay.
    form.Panel6->show();
    // Position 2 (Cy Nox) was selected last by the loop, so the panel still shows it after the
    // deselection.
    form.SelectPosition(-1);
    EXPECT_FALSE(form.Panel6->isVisible());
    EXPECT_EQ(Plain(form.Label3), u"Client Detail Data Sheet - Cy Nox");
    // A direct call without a selected entry leaves the panel as it is.
    form.ListView1SelectItem(0, true);
    EXPECT_EQ(Plain(form.Label3), u"Client Detail Data Sheet - Cy Nox");
}

// Each telephone label shows the number as the operator can dial it: ten
// digits in the standard form, anything else as stored.
TEST(DetailPanelTest, TelephoneNumbersAreNeverGarbledOrCut)
{
    const struct
    {
        QString stored, shown;
    } phones[] = {
        {u"(217) 555-0142"_s, u"(217) 555-0142"_s},
        {u"217-555-0143 "_s, u"(217) 555-0143"_s},
        {u"555-0144"_s, u"555-0144"_s},
        {u"217555014599"_s, u"217555014599"_s},
        {u" "_s, u"Unknown"_s},
    };
    std::vector<Row> rows;
    for (const auto& p : phones) {
        // Ids start at 1 and each last name gets its index, so every caption differs and a click
        // lands on exactly one customer.
        Row r{QString::number(rows.size() + 1), u"Lee"_s + QString::number(rows.size()), u"Ann"_s};
        r.p2 = p.stored;
        rows.push_back(r);
    }
    BrowserFixture b(rows, {});
    TForm1& form = b.form();
    // Walking backwards makes the first click a real change away from the entry the load selected.
    for (int position = int(std::size(phones)) - 1; position >= 0; --position) {
        // Trace: "217-555-0143 " holds ten digits and is formatted; seven or twelve digits stay as
        // stored; a lone blank shows as Unknown.
        SCOPED_TRACE(phones[position].stored.toStdString());
        ClickListEntry(form, position);
        ASSERT_EQ(form.SelectedPosition(), position);
        EXPECT_EQ(Plain(form.lblP2), phones[position].shown);
        // The first phone comes from the fixed column "3025550100", so it reads the same for every
        // row.
        EXPECT_EQ(Plain(form.lblP1), u"(302) 555-0100");
    }
}

TEST(CallStripTest, OneTabPerCallLastShown)
{
    // Customer 7 owns calls 1, 3 and 4 and customer 8 only call 2; call 4 has an unreadable date
    // and time and a text wrapped in blank lines.
    BrowserFixture b(
        {{u"7"_s, u"Lee"_s, u"Ann"_s}, {u"8"_s, u"Moe"_s, u"Bo"_s}},
        {{u"1"_s, u"7"_s, u"Incoming"_s, u"Anna"_s, u"2026-03-01"_s, u"09:05:00"_s, u"First"_s},
         {u"2"_s, u"8"_s, u"Outgoing"_s, u"Brian"_s, u"2026-03-02"_s, u"10:00:00"_s, u"Other"_s},
         {u"3"_s, u"7"_s, u"Outgoing"_s, u"R&D"_s, u"2026-03-01"_s, u"14:30:00"_s, u"Second"_s},
         {u"4"_s, u"7"_s, u"Incoming"_s, u"Carol"_s, u"bad"_s, u"25:00"_s,
          u"\r\n\r\nLine one\r\nLine two & more\r\n \t"_s}});
    TForm1& form = b.form();
    // Right after start-up the first customer's calls show: the strip is
    // built again once the call log has arrived.
    ASSERT_EQ(form.TabControl1->count(), 3);
    EXPECT_TRUE(form.Image1->isVisible());
    EXPECT_EQ(form.TabControl1->currentIndex(), 2);
    // Leading line breaks and trailing blanks and tabs are trimmed away, while the line break
    // inside the text stays.
    EXPECT_EQ(form.Label27->text(), AcceleratorRichText(u"Line one\r\nLine two & more"_s));

    // Moe has one call, so the strip shrinks to one tab; back on Lee it is rebuilt with three.
    form.SelectPosition(1);
    EXPECT_EQ(form.TabControl1->count(), 1);
    form.SelectPosition(0);
    ASSERT_EQ(form.TabControl1->count(), 3);
    EXPECT_EQ(form.TabControl1->tabText(0), u"03/01/2026");
    EXPECT_EQ(form.TabControl1->tabText(1), u"03/01/2026");
    // An unreadable date names the tab "Error Date", and the time "25:00" shows as Unknown.
    EXPECT_EQ(form.TabControl1->tabText(2), u"Error Date");
    EXPECT_EQ(form.TabControl1->currentIndex(), 2);
    EXPECT_TRUE(form.Image1->isVisible());
    EXPECT_EQ(form.StripStamps[2], u"Error Date  TIME:Unknown");
    EXPECT_EQ(form.StripTexts[2], u"Line one\r\nLine two & more");
    EXPECT_EQ(form.Label27->text(), AcceleratorRichText(u"Line one\r\nLine two & more"_s));

    // Choosing a tab shows its call; "&" in the heading marks an accelerator.
    form.TabControl1->setCurrentIndex(1);
    // The tag joins the person and the direction; "R&D" keeps its ampersand here, and it only
    // becomes an accelerator in the rich text.
    EXPECT_EQ(form.StripTags[1], u"R&D - Outgoing");
    EXPECT_EQ(form.Label26->text(),
              AcceleratorRichText(u"03/01/2026  02:30 PM   -   R&D - Outgoing"_s));
    EXPECT_EQ(form.Label27->text(), AcceleratorRichText(u"Second"_s));
}

// Through real input: a click on a customer, then the arrow keys, each show
// exactly that customer's calls, in the call log's order, wherever they lie
// in it.
TEST(CallStripTest, ClicksAndArrowKeysShowEachCustomersCalls)
{
    std::vector<QStringList> calls;
    for (int call = 1; call <= 40; ++call) {
        // Calls 3, 17 and 40 belong to Moe (8), the other 37 to Lee (7), scattered across the log.
        const QString customer = call == 3 || call == 17 || call == 40 ? u"8"_s : u"7"_s;
        // The day is call % 28 + 1, padded to two digits, so each date is valid: call 40 gives day
        // 13.
        calls.push_back({QString::number(call), customer, u"Incoming"_s, u"Anna"_s,
                         u"2026-03-%1"_s.arg(call % 28 + 1, 2, 10, QChar(u'0')), u"09:05:00"_s,
                         u"Call %1"_s.arg(call)});
    }
    BrowserFixture b({{u"7"_s, u"Lee"_s, u"Ann"_s}, {u"8"_s, u"Moe"_s, u"Bo"_s},
                      {u"9"_s, u"Nye"_s, u"Cy"_s}},
                     calls);
    TForm1& form = b.form();
    QTreeView* list = form.ListView1;
    // Copies the strip's texts into a QStringList so they compare as one value.
    const auto strip = [&] {
        QStringList texts;
        for (const QString& text : form.StripTexts)
            texts << text;
        return texts;
    };

    // A real click on row 1, Moe, through the viewport rather than a direct call.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(form.ListModel->index(1, 0)).center());
    EXPECT_EQ(strip(), (QStringList{u"Call 3"_s, u"Call 17"_s, u"Call 40"_s}));
    EXPECT_EQ(form.TabControl1->count(), 3);
    EXPECT_EQ(form.Label27->text(), AcceleratorRichText(u"Call 40"_s));

    QTest::keyClick(list, Qt::Key_Down); // Nye: no calls
    // Nye has no calls, so the strip empties and the image hides.
    EXPECT_TRUE(strip().isEmpty());
    EXPECT_EQ(form.TabControl1->count(), 0);
    EXPECT_FALSE(form.Image1->isVisible());

    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up); // Lee: every other call
    // Lee holds 40 minus 3 calls, first Call 1 and last Call 39, in log order.
    EXPECT_EQ(strip().size(), 37);
    EXPECT_EQ(strip().first(), u"Call 1");
    EXPECT_EQ(strip().last(), u"Call 39");
}

TEST(LabelTextTest, AmpersandMarksAnAcceleratorInCallLabels)
{
    const QString open = u"<span style=\"white-space: pre-wrap\">"_s;
    const struct
    {
        QString in, out;
    } cases[] = {
        {u"R&D"_s, u"R<u>D</u>"_s},      {u"A && B"_s, u"A &amp; B"_s},
        {u"end&"_s, u"end"_s},           {u"<b>\r\nx"_s, u"&lt;b&gt;<br>x"_s},
        {u"&&&x"_s, u"&amp;<u>x</u>"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AcceleratorRichText(c.in), open + c.out + u"</span>"_s) << c.in.toStdString();
}

TEST(GroupedViewTest, OneGroupPerCodeInReplyOrder)
{
    // Moe's " DE " is trimmed into DE, Nox's lower-case "de" matches no code, and Lee's last name
    // keeps its blanks in the caption.
    BrowserFixture b({{u"1"_s, u" Lee "_s, u"Ann"_s, u"TX"_s},
                      {u"2"_s, u"Moe"_s, u"Bo"_s, u" DE "_s},
                      {u"3"_s, u"Nox"_s, u"Cy"_s, u"de"_s},
                      {u"4"_s, u"Oak"_s, u"Di"_s, u"DE"_s}},
                     {}, {scripted::Answer("HTTP/1.1 200 OK", {}, "DEKSDETX\n")});
    TForm1& form = b.form();
    // Tab 3 is the grouped view; switching to it asks for the state list answered by the later
    // exchange.
    form.TabControl2->setCurrentIndex(3);
    ASSERT_TRUE(b.fixture.errorBoxes.isEmpty()) << b.fixture.errorBoxes.join(u'\n').toStdString();

    CustomerListModel& model = *form.ListModel;
    ASSERT_TRUE(model.groupDisplay());
    QStringList headers, subtitles;
    for (const auto& g : model.groups()) {
        headers << g.header;
        subtitles << g.subtitle;
    }
    EXPECT_EQ(headers,
              (QStringList{u"Customers From DE"_s, u"Customers From KS"_s, u"Customers From DE"_s,
                           u"Customers From TX"_s, u"Customers From \n"_s}));
    EXPECT_EQ(subtitles, (QStringList{u"2 Customers in: DE"_s, u"0 Customers in: KS"_s,
                                      u"2 Customers in: DE"_s, u"1 Customers in: TX"_s,
                                      u"0 Customers in: \n"_s}));
    QStringList captions;
    // Positions count customers only; a customer whose code repeats appears once per group, so
    // five captions for four customers.
    for (int i = 0; i < model.count(); ++i)
        captions << model.caption(i);
    EXPECT_EQ(captions, (QStringList{u"Moe, Bo"_s, u"Oak, Di"_s, u"Moe, Bo"_s, u"Oak, Di"_s,
                                     u" Lee , Ann"_s}));
    // The first entry is selected and shown.
    EXPECT_EQ(form.SelectedPosition(), 0);
    EXPECT_EQ(form.Label3->text(), u"Client Detail Data Sheet - Bo Moe");
    // The find box searches in the order of the groups.
    form.Edit1->setText(u"oak"_s);
    // Character 13 is Enter: "oak" matches Oak in the first DE group first, position 1.
    form.Edit1KeyPress(QChar(13));
    EXPECT_EQ(form.SelectedPosition(), 1);

    // A letter change leaves the grouped view as it is.
    form.TabControl3->setCurrentIndex(3);
    EXPECT_TRUE(model.groupDisplay());
    EXPECT_EQ(model.count(), 5);
    // Back to a list view: flat again, with no groups.
    form.TabControl2->setCurrentIndex(0);
    EXPECT_FALSE(model.groupDisplay());
}

TEST(GroupedViewTest, KeysTypingAndClicksMoveOnlyBetweenCustomers)
{
    // Groups DE (Moe, Oak), KS (empty) and TX (Lee, Carr); every header
    // begins with "C", like Carr.
    BrowserFixture b({{u"1"_s, u"Moe"_s, u"Bo"_s, u"DE"_s},
                      {u"2"_s, u"Oak"_s, u"Di"_s, u"DE"_s},
                      {u"3"_s, u"Lee"_s, u"Ann"_s, u"TX"_s},
                      {u"4"_s, u"Carr"_s, u"Cy"_s, u"TX"_s}},
                     {}, {scripted::Answer("HTTP/1.1 200 OK", {}, "DEKSTX")});
    TForm1& form = b.form();
    form.TabControl2->setCurrentIndex(3);
    ASSERT_TRUE(b.fixture.errorBoxes.isEmpty()) << b.fixture.errorBoxes.join(u'\n').toStdString();
    // Four customers: the empty KS group adds a header and no position.
    ASSERT_EQ(form.ListModel->count(), 4);
    QTreeView* list = form.ListView1;
    const QStringList shown = {u"Client Detail Data Sheet - Bo Moe"_s,
                               u"Client Detail Data Sheet - Di Oak"_s,
                               u"Client Detail Data Sheet - Ann Lee"_s,
                               u"Client Detail Data Sheet - Cy Carr"_s};
    auto expectOn = [&](int position, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(form.SelectedPosition(), position);
        // positionOf maps the view's current index back to a customer position, so a header can
        // never be current.
        EXPECT_EQ(form.ListModel->positionOf(list->currentIndex()), position);
        EXPECT_EQ(form.Label3->text().toStdString(), shown[position].toStdString());
    };
    expectOn(0, "first customer selected");

    // Typing "c" finds Carr, not a header.
    QTest::keyClicks(list, u"c"_s);
    expectOn(3, "type-ahead");

    struct KeyStep
    {
        Qt::Key key;
        int expected;
        const char* step;
    };
    // Home, End and the page keys land on the first or last customer; Down at the end stays put.
    const KeyStep steps[] = {
        {Qt::Key_Home, 0, "Home"},         {Qt::Key_Down, 1, "Down within a group"},
        {Qt::Key_Down, 2, "Down across"},  {Qt::Key_Up, 1, "Up across"},
        {Qt::Key_End, 3, "End"},           {Qt::Key_PageUp, 0, "PageUp"},
        {Qt::Key_PageDown, 3, "PageDown"}, {Qt::Key_Down, 3, "Down at the end"},
    };
    for (const KeyStep& s : steps) {
        QTest::keyClick(list, s.key);
        expectOn(s.expected, s.step);
    }

    // A click on a header changes nothing.
    const QModelIndex header = form.ListModel->index(2, 0); // "Customers From TX"
    ASSERT_EQ(header.data().toString(), u"Customers From TX");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(header).center());
    expectOn(3, "click on a header");
}

TEST(QuickFindTest, EnterSearchesThenMovesBetweenFindBoxAndList)
{
    BrowserFixture b({{u"1"_s, u"Adams"_s, u"Jo"_s},
                      {u"2"_s, u"Smith"_s, u"Ann"_s},
                      {u"3"_s, u"Smithers"_s, u"Bo"_s}},
                     {});
    TForm1& form = b.form();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Edit1->setFocus();
    // The focused find box takes the tool tip background and goes back to white once focus leaves.
    EXPECT_EQ(form.Edit1->palette().color(QPalette::Base),
              form.Edit1->palette().color(QPalette::ToolTipBase));

    form.Edit1->setText(u"smi"_s);
    // "smi" picks the first caption that begins with it, Smith at position 1, not Smithers.
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    EXPECT_EQ(form.SelectedPosition(), 1);
    EXPECT_EQ(form.Label3->text(), u"Client Detail Data Sheet - Ann Smith");
    EXPECT_EQ(form.Edit1->text(), u"Smith, Ann");
    EXPECT_EQ(form.Edit1->selectedText(), u"Smith, Ann");

    // With its caption fully selected, Enter moves focus to the list, and Enter in the list comes
    // back to the box.
    QTest::keyClick(form.Edit1, Qt::Key_Return); // all selected: to the list
    EXPECT_EQ(QApplication::focusWidget(), form.ListView1);
    EXPECT_EQ(form.Edit1->palette().color(QPalette::Base), QColor(Qt::white));
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form.Edit1));
    EXPECT_EQ(form.Edit1->selectedText(), u"Smith, Ann");

    // A match that is already selected changes nothing.
    form.Edit1->setText(u"SMITH"_s);
    // Label3 is overwritten on purpose: if it stays so, the matching customer was not selected
    // again.
    form.Label3->setText(u"untouched"_s);
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    EXPECT_EQ(form.Label3->text(), u"untouched");
    EXPECT_EQ(form.Edit1->selectedText(), u"SMITH");

    // No match: no entry selected, the previous customer still shown.
    form.Label3->setText(u"Client Detail Data Sheet - Ann Smith"_s);
    form.Edit1->setText(u"zz"_s);
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    EXPECT_EQ(form.SelectedPosition(), -1);
    EXPECT_EQ(form.Label3->text(), u"Client Detail Data Sheet - Ann Smith");
    EXPECT_EQ(form.Edit1->selectedText(), u"zz");

    // Escape goes to the list whatever the box holds; Enter in an empty box too.
    QTest::keyClick(form.Edit1, Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), form.ListView1);
    form.Edit1->setFocus();
    form.Edit1->clear();
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), form.ListView1);
    EXPECT_EQ(form.SelectedPosition(), -1);
}

TEST(QuickFindTest, OnlyTheBeginningOfACaptionFindsByName)
{
    // No other field of these customers holds any of the typed texts.
    BrowserFixture b({{u"1"_s, u"Adams"_s, u"Jo"_s},
                      {u"2"_s, u"Smith"_s, u"Ann"_s},
                      {u"3"_s, u"Smithers"_s, u"Bo"_s}},
                     {});
    TForm1& form = b.form();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    const struct
    {
        QString typed;
        int selects; // -1: none
    } cases[] = {
        {u"ams"_s, -1},     // inside a last name
        {u"ers, b"_s, -1},  // across the separator
        {u"jo"_s, -1},      // the first name
        {u"aDAMS, J"_s, 0}, // the beginning, case-blind
        {u"smithe"_s, 2},   // the first caption that begins with it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Each case starts with nothing selected, so a miss reads -1 whatever the previous case
        // found.
        form.SelectPosition(-1);
        form.Edit1->setFocus();
        form.Edit1->clear();
        QTest::keyClicks(form.Edit1, c.typed);
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        EXPECT_EQ(form.SelectedPosition(), c.selects);
        // A miss leaves the typed text selected; a match replaces it with the whole caption,
        // selected.
        if (c.selects < 0)
            EXPECT_EQ(form.Edit1->selectedText(), c.typed);
        else
            EXPECT_EQ(form.Edit1->selectedText(), form.ListModel->caption(c.selects));
    }
}

} // namespace
