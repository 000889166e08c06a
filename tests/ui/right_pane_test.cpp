// The right-hand side and the terminal view: what shows for no selection, a task before, while
// and after it runs, and a site; coloured runs and links in the document; following new output;
// lines dropped at the front; and the incremental view against one built from scratch.

#include <random>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include "ui/launch/launch_status_widget.h"
#include "ui/shell/pane_header.h"
#include "ui/output/terminal_output.h"
#include "color/contrast.h"
#include "util/circular_buffer.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::sendMouse;
using test::waitUntil;

// Colours are 0xAARRGGBB, the layout that QColor::rgba() returns, so they compare directly with
// what fragmentsOf reads from the formats.
constexpr quint32 kWhite = 0xFFFFFFFF;
// The palette's red reads too dark on black: the view shows the nearest red that reads.
const quint32 kRed = Contrast::readable(0xFFCD3131, 0xFF000000);
// Unlike red, this and the two colours below are expected in the view exactly as written here.
constexpr quint32 kYellow = 0xFFE5E510;
constexpr quint32 kCyan = 0xFF11A8CD;
constexpr quint32 kLinkBlue = 0xFF3B8EEA;

// Builds the escape sequence that sets a text look: sgr("1;4") gives ESC[1;4m, which turns on bold
// and underline together.
QString sgr(const char* parameters) {
    return QChar(0x1B) + u'[' + QString::fromUtf8(parameters) + u'm';
}

// Gives the text that the view should show for raw output: ESC[31m followed by red becomes just
// red. Only sequences of digits and semicolons that end in m are removed, the form that sgr
// builds.
QString withoutEscapes(QString text) {
    static const QRegularExpression sequence(QStringLiteral("\x1b\\[[0-9;]*m"));
    return text.remove(sequence);
}

// One piece of the document with what it looks like.
struct Fragment {
    // Counts lines from 0. As it takes part in the comparison, equal looks on two lines stay two
    // fragments.
    int block;
    QString text;
    quint32 foreground;
    // Empty when the run sets no background, which keeps it apart from a run with a black one.
    std::optional<quint32> background;
    bool bold;
    bool italic;
    bool underline;
    // Empty for text that is not part of a link.
    QString href;
    bool operator==(const Fragment&) const = default;
};

// gtest calls this to print a fragment in a failure message. The colour is written in hex and the
// stream set back to decimal after it. Background and italic are compared but not printed.
void PrintTo(const Fragment& f, std::ostream* os) {
    *os << f.block << ":\"" << f.text.toStdString() << "\" fg=" << std::hex << f.foreground
        << std::dec << (f.bold ? " bold" : "") << (f.underline ? " underline" : "")
        << (f.href.isEmpty() ? "" : " href=") << f.href.toStdString();
}

// What each line shows, piece by piece: the runs the view lays over the line's text, and the
// text between them in the view's own look (white on black).
QList<Fragment> fragmentsOf(const TerminalOutput& terminal) {
    QList<Fragment> result;
    const QTextDocument* document = terminal.textView()->document();
    int number = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++number) {
        const QString text = block.text();
        // Read only inside the loop over the runs, so a line without runs needs no user data.
        const auto* style = static_cast<const TerminalLineStyle*>(block.userData());
        // End of the text reported so far. For "ab red cd" with one run over 3 to 6, the pieces
        // are "ab " as plain, "red" as the run and " cd" as plain again.
        int covered = 0;
        // Adds the gap between the last run and end. Two runs that touch leave no gap and add
        // nothing.
        const auto plain = [&](int end) {
            if (end > covered)
                result.append({number, text.mid(covered, end - covered), 0xFFFFFFFFu, std::nullopt,
                               false, false, false, QString()});
        };
        int index = 0;
        for (const TerminalOutput::ShownRun& run : terminal.shownRuns(number)) {
            // shownRuns gives text, look and link but no position, which comes from the line's
            // formats. The two lists are walked in step, so they must have the same order and one
            // format for each run.
            const QTextLayout::FormatRange& range = style->formats[index++];
            plain(range.start);
            const QTextCharFormat& format = run.format;
            std::optional<quint32> background;
            // An unset brush still reports black as its colour, so the style has to be asked
            // first.
            if (format.background().style() != Qt::NoBrush)
                background = format.background().color().rgba();
            result.append({number, run.text, format.foreground().color().rgba(), background,
                           format.fontWeight() >= 700, format.fontItalic(), format.fontUnderline(),
                           run.link});
            covered = range.start + range.length;
        }
        // The rest of the line after its last run, or the whole line if it has none. An empty line
        // yields no fragment at all.
        plain(int(text.size()));
    }
    return result;
}

// Adjacent pieces of the same look as one: how a document stores runs is not what it shows.
QList<Fragment> merged(const QList<Fragment>& fragments) {
    QList<Fragment> result;
    for (const Fragment& f : fragments) {
        if (!result.isEmpty()) {
            Fragment& last = result.last();
            Fragment probe = f;
            // With the text made equal, the comparison covers everything else: block, colours,
            // weight, slant, underline and link. Red "a" and red "b" side by side on one line
            // become "ab"; on two lines they stay apart.
            probe.text = last.text;
            if (probe == last) {
                last.text += f.text;
                continue;
            }
        }
        result.append(f);
    }
    return result;
}

// Finds the first piece whose whole text matches, not a part of one. A hit therefore also proves
// that the look changes, or the line ends, right at both ends of the text.
std::optional<Fragment> fragmentWithText(const TerminalOutput& terminal, const QString& text) {
    for (const Fragment& f : merged(fragmentsOf(terminal)))
        if (f.text == text)
            return f;
    return std::nullopt;
}

TEST(RightPaneAlone, ASelectedSiteWinsOverASelectedTask) {
    RightPane pane{TeamSelectionActions{}, WebBrowser()};
    pane.resize(700, 500);
    pane.show();

    const TaskPtr task = std::make_shared<const Task>(
        QStringLiteral("build"), QStringLiteral("eleventy --serve"), TaskType::script,
        TaskStatus::success, 0, QStringLiteral("built"));
    const SitePtr site = Site::make(QStringLiteral("blog"), QStringLiteral("blog.example.com"),
                                    QStringLiteral("svc.example"));
    // The same inputs are changed one field at a time, so what was set earlier stays set: when the
    // site comes in, the task is still selected.
    RightPaneInputs inputs;
    pane.setInputs(inputs);
    EXPECT_EQ(pane.page(), RightPane::Page::nothingSelected);
    auto* hint = pane.findChild<QLabel*>(QStringLiteral("nothingSelectedText"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("Select a task or launch to view output"));

    inputs.task = task;
    pane.setInputs(inputs);
    EXPECT_EQ(pane.page(), RightPane::Page::task);
    EXPECT_EQ(pane.taskHeader()->title(), QStringLiteral("build"));
    EXPECT_EQ(pane.taskHeader()->detail(), QStringLiteral("eleventy --serve"));
    EXPECT_EQ(pane.terminal()->shownText(), QStringLiteral("built"));

    inputs.site = site;
    pane.setInputs(inputs);
    EXPECT_EQ(pane.page(), RightPane::Page::launch);
    EXPECT_TRUE(pane.launchStatus()->isVisible());
    EXPECT_FALSE(pane.terminal()->isVisible());
    EXPECT_EQ(pane.launchHeader()->title(), QStringLiteral("blog"));
    EXPECT_EQ(pane.launchHeader()->detail(), QStringLiteral("blog.example.com"));
    EXPECT_EQ(pane.launchStatus()->findChild<QLabel*>(QStringLiteral("launchNotStarted"))->text(),
              QStringLiteral("Launch not started yet"));

    // A form hides both, and they come back when it goes.
    QWidget form;
    inputs.form = &form;
    pane.setInputs(inputs);
    EXPECT_EQ(pane.page(), RightPane::Page::form);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(pane.launchStatus()->isVisible());
    inputs.form = nullptr;
    // The form lives on the stack. Without a parent it cannot be deleted by another widget.
    form.setParent(nullptr);
    pane.setInputs(inputs);
    EXPECT_EQ(pane.page(), RightPane::Page::launch);
}

TEST(RightPaneAlone, ALongCommandIsCutInsteadOfWideningThePane) {
    RightPane pane{TeamSelectionActions{}, WebBrowser()};
    pane.resize(700, 500);
    pane.show();
    // 17 characters repeated 200 times make 3400, far more than fits into a pane 700 pixels wide.
    const QString command = QStringLiteral("npm run clean && ").repeated(200);
    RightPaneInputs inputs;
    inputs.task = std::make_shared<const Task>(QStringLiteral("build"), command, TaskType::script);
    pane.setInputs(inputs);
    EXPECT_EQ(pane.taskHeader()->detail(), command);
    // A label that asked for room for its whole text would push the minimum width past the pane's
    // 700.
    EXPECT_LT(pane.minimumSizeHint().width(), 700);
    const auto* shown = pane.taskHeader()->findChild<QLabel*>(QStringLiteral("headerDetail"));
    // The header keeps the full command in detail(), while its label shows a shortened one that
    // ends in an ellipsis.
    EXPECT_TRUE(shown->text().endsWith(QChar(0x2026)));
}

// Drives a terminal view directly, without a task or a store. Output is handed over whole each
// time, not as the piece that was added, so the view has to find out by itself what changed since
// the last call.
class TerminalAlone : public ::testing::Test {
protected:
    void SetUp() override {
        m_terminal.resize(600, 300);
        m_terminal.show();
    }
    QTextDocument* document() { return m_terminal.textView()->document(); }
    // Shows output the way a stream of it would, and waits for nothing.
    void show(const QString& output) {
        m_terminal.setInputs(output, std::nullopt);
        m_terminal.showEverythingNow();
    }

    // The same output shown by a view that never saw anything before.
    static QList<Fragment> shownFromScratch(const QString& output) {
        // No earlier output can leave a trace in this view, which makes it the reference for what
        // the incremental one should look like.
        TerminalOutput fresh{WebBrowser()};
        fresh.setInputs(output, std::nullopt);
        fresh.showEverythingNow();
        return merged(fragmentsOf(fresh));
    }

    // Lives for a whole test, so each show after the first updates a document that already holds
    // something.
    TerminalOutput m_terminal{WebBrowser()};
};

TEST_F(TerminalAlone, PlaceholderOrHintWhileEmpty) {
    m_terminal.setInputs(QString(), QStringLiteral("Task not started yet"));
    EXPECT_EQ(m_terminal.shownPlaceholder(), QStringLiteral("Task not started yet"));
    EXPECT_EQ(m_terminal.shownText(), QString());

    // Empty output has two looks: with a message the placeholder shows it and the text stays
    // empty, without one the hint stands in the text itself.
    m_terminal.setInputs(QString(), std::nullopt);
    EXPECT_EQ(m_terminal.shownPlaceholder(), QString());
    EXPECT_EQ(m_terminal.shownText(), QStringLiteral("Output will appear here..."));

    show(QStringLiteral("first"));
    EXPECT_EQ(m_terminal.shownText(), QStringLiteral("first"));
    // The hint never stays in front of output.
    show(QStringLiteral("first\nsecond"));
    EXPECT_EQ(m_terminal.shownText(), QStringLiteral("first\nsecond"));
}

TEST_F(TerminalAlone, LinesDroppedAtTheFrontTakeTheirColoursWithThem) {
    // The first line turns red on and leaves it on: the second is red as long as the first is
    // shown, and plain once the buffer dropped the first.
    const QString first = sgr("31") + QStringLiteral("first");
    show(first + QStringLiteral("\nsecond\nthird"));
    ASSERT_EQ(document()->blockCount(), 3);
    ASSERT_TRUE(fragmentWithText(m_terminal, QStringLiteral("second")).has_value());
    EXPECT_EQ(fragmentWithText(m_terminal, QStringLiteral("second"))->foreground, kRed);

    // The output now begins with the second line and contains no sequence at all, so the red that
    // this line took over from the first has to go although its own text did not change.
    show(QStringLiteral("second\nthird\nfourth"));
    EXPECT_EQ(m_terminal.shownText(), QStringLiteral("second\nthird\nfourth"));
    for (const char* line : {"second", "third", "fourth"}) {
        const auto shown = fragmentWithText(m_terminal, QString::fromLatin1(line));
        ASSERT_TRUE(shown.has_value()) << line;
        EXPECT_EQ(shown->foreground, kWhite) << line;
    }
    // Also catches leftovers that the loop does not look at, such as a background or a bold run.
    EXPECT_EQ(merged(fragmentsOf(m_terminal)),
              shownFromScratch(QStringLiteral("second\nthird\nfourth")));
}

TEST_F(TerminalAlone, AColourTurnedOnInAKeptLineStays) {
    show(QStringLiteral("one\n") + sgr("33") + QStringLiteral("two\nthree"));
    // Here the line that turns yellow on survives the drop of "one", so "three" keeps the colour
    // and the added "four" takes it over.
    show(sgr("33") + QStringLiteral("two\nthree\nfour"));
    EXPECT_EQ(fragmentWithText(m_terminal, QStringLiteral("four"))->foreground, kYellow);
    EXPECT_EQ(fragmentWithText(m_terminal, QStringLiteral("three"))->foreground, kYellow);
}

TEST_F(TerminalAlone, ALongNewOutputShowsItsEndAtOnceAndTheRestWhileIdle) {
    show(QStringLiteral("earlier task"));
    // Red is turned on in the first line and never off: every line is red.
    QString output = sgr("31") + QStringLiteral("line 0");
    for (int i = 1; i < 3000; ++i)
        output += QStringLiteral("\nline %1").arg(i);
    // Calls setInputs itself, because show would complete the document at once and leave nothing
    // to observe.
    m_terminal.setInputs(output, std::nullopt);
    m_terminal.applyPending();
    EXPECT_FALSE(m_terminal.isComplete());
    EXPECT_LT(document()->blockCount(), 3000);
    EXPECT_TRUE(m_terminal.shownText().endsWith(QStringLiteral("line 2999")));
    // The red was turned on 2999 lines earlier, so the colour must be right even while the
    // document still lacks lines.
    EXPECT_EQ(fragmentWithText(m_terminal, QStringLiteral("line 2999"))->foreground, kRed);

    ASSERT_TRUE(test::waitUntil([&] { return m_terminal.isComplete(); }));
    EXPECT_EQ(m_terminal.shownText(), withoutEscapes(output));
    // Lines that are filled in later must end up with the same look as in a view that was given
    // everything in one go.
    EXPECT_EQ(merged(fragmentsOf(m_terminal)), shownFromScratch(output));
}

TEST_F(TerminalAlone, SelectAllTakesEveryLine) {
    show(QStringLiteral("earlier task"));
    QString output = QStringLiteral("line 0");
    for (int i = 1; i < 3000; ++i)
        output += QStringLiteral("\nline %1").arg(i);
    m_terminal.setInputs(output, std::nullopt);
    m_terminal.applyPending();
    // Lines must still be missing here, or the key press below would prove nothing about fetching
    // them.
    ASSERT_FALSE(m_terminal.isComplete());
    QTest::keyClick(m_terminal.textView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(m_terminal.isComplete());
    // Qt puts U+2029 where selected text has a line break, so the strings differ while their
    // lengths agree: one character for each break either way.
    EXPECT_EQ(m_terminal.textView()->textCursor().selectedText().size(),
              withoutEscapes(output).size());
}

TEST_F(TerminalAlone, OutputThatComesCloseTogetherIsShownLatestFirst) {
    show(QStringLiteral("a"));
    // Right after a change, the next waits for the interval and only the latest is shown.
    m_terminal.setInputs(QStringLiteral("a\nb"), std::nullopt);
    m_terminal.setInputs(QStringLiteral("a\nb\nc"), std::nullopt);
    EXPECT_TRUE(m_terminal.hasPending());
    // Until the interval has passed, the view keeps the text from before both changes.
    EXPECT_EQ(m_terminal.shownText(), QStringLiteral("a"));
    ASSERT_TRUE(test::waitUntil([&] { return !m_terminal.hasPending(); }, 1000));
    EXPECT_EQ(m_terminal.shownText(), QStringLiteral("a\nb\nc"));
}

TEST_F(TerminalAlone, FollowsABufferLikeAViewBuiltFromScratch) {
    // Whatever the buffer keeps after each piece, the document the view updates piece by piece
    // looks like the one a new view makes of the same output.
    std::mt19937 random(3);
    // Sequences that turn a look on (31, 1;4, 42) are mixed with ones that end a part of it (39,
    // 22) or all of it (0). The line break is listed twice, so 2 of 12 picks end a line. Words are
    // joined without spaces, so a link can run straight into the next word.
    const QStringList words = {
        QStringLiteral("plain"),
        sgr("31"),
        sgr("1;4"),
        sgr("0"),
        sgr("42"),
        sgr("39"),
        sgr("22"),
        QStringLiteral("https://x.example/a"),
        QStringLiteral("\n"),
        QStringLiteral("\n"),
        QStringLiteral(" "),
        QStringLiteral("HTTP://Y.example"),
    };
    // 40 rounds of 40 steps make 1600 comparisons. The generator's fixed seed yields the same
    // pieces on each run, so a failure comes back at the same round and step.
    for (int round = 0; round < 40; ++round) {
        // Sizes from 3 to 8 are small enough for the buffer to drop its front within a round. The
        // view is kept between rounds, so the first output of a new round replaces unrelated text.
        CircularBuffer buffer(3 + int(random() % 6));
        for (int step = 0; step < 40; ++step) {
            QString piece;
            // Between 1 and 8 words, so a piece may hold several line breaks or none.
            const int length = 1 + int(random() % 8);
            for (int i = 0; i < length; ++i)
                piece += words[random() % words.size()];
            buffer.append(piece);
            show(buffer.content());
            // Stops at the first mismatch, since each later step would build on a document that is
            // already wrong.
            ASSERT_EQ(m_terminal.shownText(), withoutEscapes(buffer.content()))
                << "round " << round << " step " << step;
            ASSERT_EQ(merged(fragmentsOf(m_terminal)), shownFromScratch(buffer.content()))
                << "round " << round << " step " << step;
        }
    }
}

// Runs the scripts of one project through the real window. Tests click a task's row or button,
// wait for the store to report a status, and then wait again for the terminal, which may lag
// behind the store.
class RightPaneOnStore : public test::WindowFixture {
protected:
    void SetUp() override {
        // The override replaces the base version, so it has to be called here, before the project
        // and the window are made.
        WindowFixture::SetUp();
        m_gamma = project(QStringLiteral("gamma"),
                          R"({"name":"gamma","scripts":{"colors":"site-gen","quiet":"sleep 30",)"
                          R"("serve":"site-gen --serve","drip":"drip","flood":"flood",)"
                          R"("perline":"perline","blank":"blank","split":"split"}})");
        openWindow({m_gamma});
        ASSERT_NE(leftPane()->tile(m_gamma), nullptr);
    }

    ListRow* taskRow(const char* name) {
        return row(m_gamma, QStringLiteral("taskRow:") + QLatin1String(name));
    }
    // Looks the task up again at each call. A wait on its status needs this, because a TaskPtr
    // fetched earlier points to a const task that need not be the store's present one.
    TaskPtr task(const char* name) {
        return taskNamed(store().projects().first(), QString::fromLatin1(name));
    }
    // Clicks the button at the end of the row. On a task that is running the same click stops it,
    // which AStoppedTaskShowsItsOutput relies on.
    void start(const char* name) { click(taskRow(name)->trailingWidget()); }
    TerminalOutput* terminal() { return rightPane()->terminal(); }
    QString calls() const {
        return QString::fromUtf8(
            test::readFile(m_support.filePath("binaries/bun-1.3.2/calls.log")));
    }

    QString m_gamma;
};

TEST_F(RightPaneOnStore, NothingSelectedShowsTheHint) {
    EXPECT_EQ(rightPane()->page(), RightPane::Page::nothingSelected);
    auto* hint = rightPane()->findChild<QLabel*>(QStringLiteral("nothingSelectedText"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("Select a task or launch to view output"));
}

TEST_F(RightPaneOnStore, NotStartedYetThenOutputWillAppear) {
    // A click on the row selects the task without starting it; start() below clicks the button in
    // that row.
    click(taskRow("quiet"));
    ASSERT_EQ(rightPane()->page(), RightPane::Page::task);
    EXPECT_EQ(rightPane()->taskHeader()->title(), QStringLiteral("quiet"));
    EXPECT_EQ(rightPane()->taskHeader()->detail(), QStringLiteral("sleep 30"));
    EXPECT_EQ(terminal()->shownPlaceholder(), QStringLiteral("Task not started yet"));
    EXPECT_EQ(terminal()->shownText(), QString());
    auto* placeholder = terminal()->findChild<QLabel*>(QStringLiteral("terminalPlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->alignment(), Qt::AlignCenter);
    // On black.
    EXPECT_EQ(test::pixelOf(terminal(), QPoint(4, 4)), QColor(Qt::black));

    start("quiet");
    // The log entry shows that the script was really run, so the hint below belongs to a running
    // task that has printed nothing yet.
    ASSERT_TRUE(waitUntil([&] { return calls().contains("run quiet"); }));
    ASSERT_EQ(task("quiet")->status(), TaskStatus::running);
    EXPECT_EQ(terminal()->shownPlaceholder(), QString());
    EXPECT_EQ(terminal()->shownText(), QStringLiteral("Output will appear here..."));
}

TEST_F(RightPaneOnStore, AStoppedTaskShowsItsOutput) {
    start("serve");
    ASSERT_TRUE(waitUntil([&] { return terminal() && terminal()->shownText() == "serving\n"; }))
        << (terminal() ? terminal()->shownText().toStdString() : "");
    // The second click stops the task, which goes back to idle and stays selected.
    start("serve");
    ASSERT_TRUE(waitUntil([&] { return task("serve")->status() == TaskStatus::idle; }));
    EXPECT_EQ(store().selectedTask(), task("serve"));
    EXPECT_EQ(terminal()->shownPlaceholder(), QString());
    // Compares the start only, so text that follows the program's own line does not matter.
    EXPECT_TRUE(terminal()->shownText().startsWith(QStringLiteral("serving")));
}

TEST_F(RightPaneOnStore, ColouredRunsAndLinksInTheDocument) {
    start("colors");
    ASSERT_TRUE(waitUntil([&] { return task("colors")->status() == TaskStatus::success; }));
    // A finished task does not mean a finished view, which shows output at intervals, so the text
    // needs a wait of its own.
    ASSERT_TRUE(waitUntil(
        [&] { return terminal()->shownText() == withoutEscapes(task("colors")->output()); }));
    const TerminalOutput& shown = *terminal();

    // The match has to be a whole piece, so this also checks that bold ends with the command and
    // does not run on.
    const auto command = fragmentWithText(shown, QStringLiteral("$ site-gen"));
    ASSERT_TRUE(command.has_value());
    EXPECT_TRUE(command->bold);
    EXPECT_EQ(command->foreground, kWhite);
    const auto tag = fragmentWithText(shown, QStringLiteral("[site]"));
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->foreground, kCyan);
    EXPECT_FALSE(tag->bold);
    const auto file = fragmentWithText(shown, QStringLiteral("index.html"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->foreground, kYellow);
    const auto wrote = fragmentWithText(shown, QStringLiteral(" wrote "));
    ASSERT_TRUE(wrote.has_value());
    EXPECT_EQ(wrote->foreground, kWhite);

    for (const char* address : {"https://docs.example/guide", "http://localhost:8080/"}) {
        const auto link = fragmentWithText(shown, QString::fromLatin1(address));
        ASSERT_TRUE(link.has_value()) << address;
        EXPECT_EQ(link->href, QString::fromLatin1(address));
        EXPECT_EQ(link->foreground, kLinkBlue);
        EXPECT_TRUE(link->underline);
    }
    // The text between the two addresses is a piece of its own without a link, so the first link
    // stops where its address ends.
    EXPECT_EQ(fragmentWithText(shown, QStringLiteral(" and "))->href, QString());
}

TEST_F(RightPaneOnStore, AClickOnALinkOpensIt) {
    start("colors");
    ASSERT_TRUE(waitUntil([&] { return task("colors")->status() == TaskStatus::success; }));
    ASSERT_TRUE(waitUntil([&] { return terminal()->shownText().contains("docs at"); }));
    TerminalTextView* view = terminal()->textView();
    const QString address = QStringLiteral("https://docs.example/guide");
    const qsizetype at = view->toPlainText().indexOf(address);
    ASSERT_GE(at, 0);
    QTextCursor cursor(view->document());
    // Four characters in, the cursor stands inside "https", clear of the link's edges.
    cursor.setPosition(int(at + 4));
    const QPoint onLink = view->cursorRect(cursor).center();
    ASSERT_EQ(view->linkAt(onLink), address);

    // Selecting text by dragging over the link opens nothing.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, onLink);
    // 40 pixels between press and release make this a selection and not a click.
    QTest::mouseMove(view->viewport(), onLink + QPoint(40, 0));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, onLink + QPoint(40, 0));
    EXPECT_TRUE(m_opener->opened().isEmpty());

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onLink);
    // Comparing the whole list shows that the click opened the address once and that the drag
    // before it added nothing.
    EXPECT_EQ(m_opener->opened(), QList<QUrl>{QUrl(address)});
    // Plain text opens nothing.
    cursor.setPosition(int(view->toPlainText().indexOf(QStringLiteral("docs at")) + 1));
    // The point lies inside "docs at", just before the link. The count stays at the 1 from the
    // click above.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(cursor).center());
    EXPECT_EQ(m_opener->opened().size(), 1);
}

TEST_F(RightPaneOnStore, FollowsNewOutputAfterTheUserScrolledUp) {
    start("drip");
    ASSERT_TRUE(
        waitUntil([&] { return terminal() && terminal()->shownText().contains("line 300"); }));
    QScrollBar* bar = terminal()->textView()->verticalScrollBar();
    // The maximum must be above 0, or there would be nothing to scroll and moving the bar to 0
    // would change nothing.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << bar->value() << " of " << bar->maximum();

    bar->setValue(0);
    ASSERT_EQ(bar->value(), 0);
    // The script waits for this file before it prints more, so the new output is sure to come
    // after the bar was moved up.
    test::writeFile(m_support.filePath(QStringLiteral("binaries/bun-1.3.2/release")), "go");
    ASSERT_TRUE(waitUntil([&] { return terminal()->shownText().contains("after release"); }));
    EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }))
        << bar->value() << " of " << bar->maximum();
    // Value and maximum would also agree if both were 0, so this makes sure that the view really
    // moved down.
    EXPECT_GT(bar->value(), 0);
}

TEST_F(RightPaneOnStore, ShowsAndCopiesTheLinesAsPrinted) {
    // The expected text serves twice, for the terminal and for the clipboard, as both must match
    // what the program printed, with the last line break included.
    const struct {
        const char* script;
        QString shown;
    } cases[] = {
        // One write per line: no empty line between them.
        {"perline", QStringLiteral("line 1\nline 2\nline 3\n")},
        // Empty lines that the program prints are kept.
        {"blank", QStringLiteral("top\n\n\nbottom\n")},
    };
    for (const auto& c : cases) {
        start(c.script);
        ASSERT_TRUE(waitUntil([&] { return task(c.script)->status() == TaskStatus::success; }));
        ASSERT_TRUE(waitUntil([&] { return terminal()->shownText() == c.shown; }))
            << c.script << ": " << terminal()->shownText().toStdString();
        terminal()->textView()->selectAll();
        terminal()->textView()->copy();
        // Breaks inside a selection are U+2029 in Qt. The copied text must have them as plain line
        // feeds.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.shown) << c.script;
    }
}

TEST_F(RightPaneOnStore, ALineAndAnEscapeSequenceSplitAcrossWritesShowWhole) {
    start("split");
    // The start of the line shows at once, while the program waits to finish it.
    ASSERT_TRUE(waitUntil([&] { return terminal()->shownText() == QStringLiteral("hal"); }))
        << terminal()->shownText().toStdString();
    // Lets the program go on, so the rest of the line arrives in a later write than "hal".
    test::writeFile(m_support.filePath(QStringLiteral("binaries/bun-1.3.2/release")), "go");
    ASSERT_TRUE(waitUntil([&] { return task("split")->status() == TaskStatus::success; }));
    ASSERT_TRUE(waitUntil([&] {
        // The expected text is written out without removing escapes from anything, so any part of
        // the split sequence that showed up as text would fail here.
        return terminal()->shownText() == QStringLiteral("half a line\nred\n");
    })) << terminal()->shownText().toStdString();
    const std::optional<Fragment> red = fragmentWithText(*terminal(), QStringLiteral("red"));
    ASSERT_TRUE(red.has_value());
    // Lines count from 0, so 1 is the line after "half a line": the late text joined its line and
    // did not open a new one.
    EXPECT_EQ(red->block, 1);
    EXPECT_EQ(red->foreground, kRed);
}

TEST_F(RightPaneOnStore, AFloodKeepsTheLastTenThousandLines) {
    start("flood");
    // This wait and the next have longer limits than the others, for the sake of the large output.
    ASSERT_TRUE(waitUntil([&] { return task("flood")->status() == TaskStatus::success; }, 20000));
    ASSERT_TRUE(
        waitUntil([&] { return terminal()->shownText() == task("flood")->output(); }, 10000));
    // Each kept line ends in a break, so the breaks count the lines.
    EXPECT_EQ(task("flood")->output().count(u'\n'), 10000);
    // The last 10000 lines as printed, and the empty line that the last break opened.
    EXPECT_EQ(terminal()->textView()->document()->blockCount(), 10001);
    EXPECT_TRUE(terminal()->shownText().startsWith(QStringLiteral("line 2001\n")));
    EXPECT_TRUE(terminal()->shownText().endsWith(QStringLiteral("line 12000\n")));
}

} // namespace
} // namespace vok
