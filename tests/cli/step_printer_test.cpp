/*
 * Feeds values of launch steps to the step printer and compares the exact text that reaches two
 * in-memory buffers, one for standard output and one for standard error. A test picks a terminal
 * shape, makes a printer in plain, JSON or terminal mode on the current console, and shows it
 * successive values of a step; the printer has to work out what is new from what it was shown
 * before. Printer, console and buffers form a chain, so a change of console needs a new printer.
 * The last test checks the text width functions on their own.
 */
#include <QBuffer>

#include <gtest/gtest.h>

#include "cli/console.h"
#include "cli/step_printer.h"
#include "cli/terminal_text.h"
#include "support/qt_printers.h"

namespace vok {
namespace {

using Status = LaunchStepStatus;

// A fixed start makes the durations exact: an end 1240 ms after it is printed as 1.2s.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// Builds one immutable value of a step. endMs counts from kStart, not from the epoch, and without
// it the step has no end and so no duration. logs is the whole log so far, not the lines added
// since the last value.
LaunchStepPtr step(Status status, const QString& title, std::optional<QString> message = {},
                   QStringList logs = {}, std::optional<qint64> endMs = {},
                   std::optional<TransferProgress> progress = {}) {
    return std::make_shared<const LaunchStep>(
        status, title, std::move(message), std::move(logs), kStart,
        endMs ? std::optional(kStart.addMSecs(*endMs)) : std::nullopt, progress);
}

class StepPrinterTest : public ::testing::Test {
protected:
    // Replaces the console and empties both buffers. QBuffer ignores setData() while it is open,
    // so closing comes first. The old Console is destroyed here, so a printer made on it must not
    // be shown more steps, and secrets added to it have to be added again.
    void useConsole(Console::Terminal terminal) {
        m_out.close();
        m_err.close();
        m_out.setData({});
        m_err.setData({});
        m_out.open(QIODevice::WriteOnly);
        m_err.open(QIODevice::WriteOnly);
        m_console = std::make_unique<Console>(&m_out, &m_err, terminal);
    }

    static Console::Terminal terminal(int columns = 60, int rows = 24, bool colors = false) {
        return {true, colors, true, columns, rows};
    }

    QString out() const { return QString::fromUtf8(m_out.data()); }

    void SetUp() override { useConsole({}); }

    // The buffers are declared before the console that points to them, so they are destroyed after
    // it.
    QBuffer m_out;
    QBuffer m_err;
    std::unique_ptr<Console> m_console;
};

// Each value carries the whole log, so the printer has to leave out what it printed before: of the
// two log lines in the third value only the second comes out.
TEST_F(StepPrinterTest, PlainPrintsStatusChangesAndNewLogLinesOnly) {
    StepPrinter printer(*m_console, StepPrinter::Mode::plain);
    printer.show(step(Status::running, "Discovering protocol"));
    printer.show(step(Status::running, "Discovering protocol", {}, {"from a"}));
    printer.show(step(Status::running, "Discovering protocol", {}, {"from a", "✅ b"}));
    printer.show(step(Status::completed, "Discovering protocol", {}, {"from a", "✅ b"}, 1240));
    printer.show(step(Status::running, "Uploading missing parts", "3 parts"));
    // Progress alone is no line.
    printer.show(step(Status::running, "Uploading missing parts", "3 parts", {}, {},
                      TransferProgress{10, 100, 5, 18}));
    // This value has no end time, so its line carries the message but no duration in brackets.
    printer.show(step(Status::failed, "Uploading missing parts", "Exception: Upload cancelled"));
    // A summary value without the logs prints no log line again.
    printer.show(step(Status::completed, "Discovering protocol", {}, {}, 1240));

    EXPECT_EQ(out(), "[running] Discovering protocol\n"
                     "    from a\n"
                     "    ✅ b\n"
                     "[completed] Discovering protocol (1.2s)\n"
                     "[running] Uploading missing parts — 3 parts\n"
                     "[failed] Uploading missing parts — Exception: Upload cancelled\n");
}

TEST_F(StepPrinterTest, PlainKeepsLinesFreeOfControlCharacters) {
    StepPrinter printer(*m_console, StepPrinter::Mode::plain);
    // Escape, carriage return and line feed each become one space. The printable rest of the
    // sequence, [2J, stays, but without the escape a terminal takes it as plain text.
    printer.show(step(Status::running, "Suggesting bundle", {}, {"a\x1b[2Jb\rc\nd"}));
    EXPECT_EQ(out(), "[running] Suggesting bundle\n    a [2Jb c d\n");
}

TEST_F(StepPrinterTest, JsonGivesEachChangeOfAStepAndEachLogLineOnce) {
    StepPrinter printer(*m_console, StepPrinter::Mode::json);
    LaunchStepPtr upload = step(Status::running, "Uploading missing parts", "2 parts", {}, {},
                                TransferProgress{512, 2048, 1024.5, 1.5});
    printer.show(upload);
    // A step is const, so addLog() hands back a new value and the result has to be kept.
    upload = upload->addLog("0/1 chunks");
    printer.show(upload);
    upload = upload->addLog("Chunk 1 done in 2ms");
    printer.show(upload);
    printer.show(step(Status::completed, "Uploading missing parts", "2 parts",
                      {"0/1 chunks", "Chunk 1 done in 2ms"}, 2500,
                      TransferProgress{2048, 2048, 800, std::nullopt}));
    const QStringList lines = out().split('\n', Qt::SkipEmptyParts);
    // Four values give four lines: the last one repeats both log lines, yet adds only its step
    // line.
    ASSERT_EQ(lines.size(), 4) << out().toStdString();
    EXPECT_EQ(lines[0], R"({"type":"step","title":"Uploading missing parts","status":"running",)"
                        R"("message":"2 parts","durationSeconds":null,)"
                        R"("progress":{"bytesSent":512,"bytesTotal":2048,"bytesPerSecond":1024.5,)"
                        R"("secondsLeft":1.5}})");
    EXPECT_EQ(lines[1], R"({"type":"log","title":"Uploading missing parts","line":"0/1 chunks"})");
    EXPECT_EQ(lines[2],
              R"({"type":"log","title":"Uploading missing parts","line":"Chunk 1 done in 2ms"})");
    EXPECT_EQ(lines[3], R"({"type":"step","title":"Uploading missing parts","status":"completed",)"
                        R"("message":"2 parts","durationSeconds":2.5,)"
                        R"("progress":{"bytesSent":2048,"bytesTotal":2048,"bytesPerSecond":800.0,)"
                        R"("secondsLeft":null}})");
    // Without a transfer the progress key is left out altogether, while a missing message or
    // duration is written as null, so the object ends right after durationSeconds.
    printer.show(step(Status::failed, "Creating bundle"));
    EXPECT_TRUE(out().endsWith(R"("message":null,"durationSeconds":null})"
                               "\n"));
}

TEST_F(StepPrinterTest, AStepWithMoreLinesThanItKeepsPrintsEveryLineOnce) {
    // Each value is printed as the launch reports it, one more line each time: all of them come
    // out, though the step itself keeps only its head and tail.
    for (const StepPrinter::Mode mode : {StepPrinter::Mode::json, StepPrinter::Mode::plain}) {
        useConsole({});
        StepPrinter printer(*m_console, mode);
        LaunchStepPtr suggesting = step(Status::running, "Suggesting bundle");
        printer.show(suggesting);
        const int count = 3 * (StepLog::kHeadLines + StepLog::kTailLines);
        for (int i = 0; i < count; ++i) {
            suggesting = suggesting->addLog(QStringLiteral("line %1").arg(i));
            printer.show(suggesting);
        }
        // The list ends up shorter than the number of lines added, so its size cannot tell the
        // printer how many are new.
        EXPECT_EQ(suggesting->logs().size(), StepLog::kHeadLines + 1 + StepLog::kTailLines);
        const QStringList lines = out().split('\n', Qt::SkipEmptyParts);
        // The step line comes first and is not repeated, as the status stays running. After it,
        // log line i is at index 1 + i.
        ASSERT_EQ(lines.size(), 1 + count);
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(lines[1 + i].contains(QStringLiteral("line %1").arg(i)))
                << lines[1 + i].toStdString();
    }
}

TEST_F(StepPrinterTest, SecretsAreHiddenBeforeTheyAreEscapedOrCut) {
    // JSON escaping changes the quote and the backslash, so a search for the raw secret in escaped
    // text would miss it. The first check below looks for that escaped form.
    const QString secret = QStringLiteral("se\"cr\\et-1234567890");
    m_console->addSecret(secret);
    StepPrinter json(*m_console, StepPrinter::Mode::json);
    json.show(step(Status::failed, "Finalizing launch", "bad key " + secret, {"echo " + secret}));
    EXPECT_FALSE(out().contains("cr\\\\et")) << out().toStdString();
    EXPECT_TRUE(out().contains(R"("message":"bad key ***")")) << out().toStdString();
    EXPECT_TRUE(out().contains(R"("line":"echo ***")")) << out().toStdString();

    // On a narrow terminal the line is cut; no part of the secret may be left at the cut.
    useConsole(terminal(30));
    m_console->addSecret(secret);
    StepPrinter live(*m_console, StepPrinter::Mode::terminal);
    // Uncut, the line would be 31 columns wide: 12 up to the secret and 19 for the secret itself.
    // Cutting it for 30 columns first would leave most of the secret, no longer whole and so not
    // recognised. With *** in its place the line has 15 columns and needs no cut.
    live.show(step(Status::failed, "Fin", "key " + secret));
    EXPECT_FALSE(out().contains("se\"cr")) << out().toStdString();
    EXPECT_TRUE(out().contains("key ***")) << out().toStdString();
}

TEST_F(StepPrinterTest, TerminalRewritesAStepLineAboveItsLogLines) {
    useConsole(terminal(40));
    StepPrinter printer(*m_console, StepPrinter::Mode::terminal);
    printer.show(step(Status::running, "Creating bundle"));
    // The step line would read the same, so the log line is just appended. Only the change of
    // status further down causes a rewrite.
    printer.show(step(Status::running, "Creating bundle", {}, {"one"}));
    printer.show(step(Status::running, "Creating bundle", {}, {"one", "two"}));
    printer.show(step(Status::completed, "Creating bundle", {}, {"one", "two"}, 300));
    // The rewrite left the cursor at the start of the free row, so the next step begins there
    // without a line break.
    printer.show(step(Status::running, "Suggesting bundle"));

    // Two log lines under the step: up three rows to its line, rewrite it, down again.
    EXPECT_EQ(out(), "▸ Creating bundle\n"
                     "    one\n"
                     "    two\n"
                     "\x1b[3A\r\x1b[2K✔ Creating bundle (0.3s)\x1b[3B\r"
                     "▸ Suggesting bundle\n");
}

TEST_F(StepPrinterTest, TerminalShowsTheUploadAsABarThatFitsTheWidth) {
    useConsole(terminal(120));
    StepPrinter printer(*m_console, StepPrinter::Mode::terminal);
    printer.show(step(Status::running, "Uploading missing parts", "4 parts"));
    // 5 of 20 MB is 25%, so 5 of the bar's 20 cells are filled; a MB is 1048576 bytes here. No log
    // line stands below the step, so the cursor goes up a single row.
    printer.show(step(Status::running, "Uploading missing parts", "4 parts", {}, {},
                      TransferProgress{5 * 1048576, 20 * 1048576, 1048576, 15}));
    EXPECT_TRUE(out().endsWith("\x1b[1A\r\x1b[2K▸ Uploading missing parts  "
                               "[#####---------------]  25% 5.0 MB of 20.0 MB · 1.0 MB/s · "
                               "15 s left — 4 parts\x1b[1B\r"))
        << out().toStdString();

    useConsole(terminal(50));
    StepPrinter narrow(*m_console, StepPrinter::Mode::terminal);
    narrow.show(step(Status::running, "Uploading missing parts", "4 parts", {}, {},
                     TransferProgress{5 * 1048576, 20 * 1048576, 1048576, 15}));
    const QString line = out().section('\n', 0, 0);
    // The line stops at 49 of 50 columns. It must stay on one row, since the way back up to it
    // counts the step line as one.
    EXPECT_EQ(displayWidth(line), 49) << line.toStdString();
    EXPECT_TRUE(line.endsWith("…"));
}

TEST_F(StepPrinterTest, TerminalCountsWrappedLogLinesAndNotices) {
    useConsole(terminal(20));
    StepPrinter printer(*m_console, StepPrinter::Mode::terminal);
    printer.show(step(Status::running, "Build"));
    // 4 + 30 columns: two rows on a terminal of 20 columns.
    printer.show(step(Status::running, "Build", {}, {QString(30, 'x')}));
    printer.notice("stop"); // "vok: stop", one row on the same terminal
    // The rows add up to four: one for the step, two for the wrapped log line and one for the
    // notice. The notice goes to standard error but moves the same cursor, so leaving it out of
    // the count would put the rewrite one row too low.
    printer.show(step(Status::failed, "Build", "Cancelled", {QString(30, 'x')}));
    EXPECT_TRUE(out().endsWith("\x1b[4A\r\x1b[2K✘ Build — Cancelled\x1b[4B\r"))
        << out().toStdString();
    EXPECT_EQ(m_err.data(), "vok: stop\n");
}

TEST_F(StepPrinterTest, TerminalPrintsAStepAnewOnceItsLineScrolledAway) {
    useConsole(terminal(40, 4));
    StepPrinter printer(*m_console, StepPrinter::Mode::terminal);
    printer.show(step(Status::running, "Build"));
    printer.show(step(Status::running, "Build", {}, {"1", "2", "3", "4"}));
    // The step line is now five rows above the cursor, on a screen of four. The cursor cannot go
    // back to rows that have scrolled off, so the finished step is printed again below, without
    // its log lines.
    printer.show(step(Status::completed, "Build", {}, {"1", "2", "3", "4"}, 1000));
    EXPECT_TRUE(out().endsWith("    4\n✔ Build (1.0s)\n")) << out().toStdString();
    EXPECT_FALSE(out().contains("\x1b[")) << out().toStdString();
}

TEST_F(StepPrinterTest, TerminalColoursOnlyTheMarkAndTheLog) {
    useConsole(terminal(40, 24, true));
    StepPrinter printer(*m_console, StepPrinter::Mode::terminal);
    // Code 32 is green and 2 is faint. Code 0 ends each of them before the line break, so no
    // colour runs into what follows.
    printer.show(step(Status::completed, "Build", {}, {"done"}, 100));
    EXPECT_EQ(out(), "\x1b[32m✔\x1b[0m Build (0.1s)\n\x1b[2m    done\x1b[0m\n");
}

TEST_F(StepPrinterTest, AStepThatRunsAgainIsANewBlock) {
    useConsole(terminal(80));
    StepPrinter printer(*m_console, StepPrinter::Mode::terminal);
    printer.show(step(Status::running, "Uploading missing parts", "1 parts"));
    printer.show(step(Status::completed, "Uploading missing parts", "1 parts", {}, 100));
    // Running after completed means a new run, even under the same title. Matching by title alone
    // would overwrite the line of the first run.
    printer.show(step(Status::running, "Uploading missing parts", "2 parts"));
    EXPECT_TRUE(out().endsWith("(0.1s) — 1 parts\x1b[1B\r▸ Uploading missing parts — 2 parts\n"))
        << out().toStdString();
}

TEST(TerminalText, WidthsCutsAndWraps) {
    EXPECT_EQ(displayWidth("abc"), 3);
    // The emoji takes two columns, so this is 2 + 1 + 2.
    EXPECT_EQ(displayWidth("✅ ok"), 5);
    EXPECT_EQ(displayWidth("\U0001F510"), 2);
    // The combining accent takes no column of its own.
    EXPECT_EQ(displayWidth("e\u0301"), 1);
    EXPECT_EQ(displayWidth("日本"), 4);
    EXPECT_EQ(fitToWidth("abcdef", 6), "abcdef");
    EXPECT_EQ(fitToWidth("abcdef", 4), "abc…");
    // The ellipsis needs a column too: 2 + 1 fits in 4, while two wide characters and the ellipsis
    // would need 5.
    EXPECT_EQ(fitToWidth("日本語", 4), "日…");
    EXPECT_EQ(wrapText("one two three", 8), "one two\nthree");
    // Continuation lines are indented to column 9, where the text after the name starts. There
    // "bbb ccc" would reach 16 columns, over the 14 allowed, so each word gets its own line.
    EXPECT_EQ(wrapText("  name   aaa bbb ccc", 14), "  name   aaa\n         bbb\n         ccc");
    EXPECT_EQ(wrapText("short\n\nlines", 8), "short\n\nlines");
}

} // namespace
} // namespace vok
