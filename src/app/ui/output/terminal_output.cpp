#include "ui/output/terminal_output.h"

#include <algorithm>

#include <QLabel>
#include <QPropertyAnimation>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include "color/contrast.h"
#include "ui/theme/fonts.h"
#include "util/output_delta.h"

namespace vok {

namespace {

// The view's background: what runs without a background of their own are drawn on.
constexpr quint32 kBackground = 0xFF000000;
const QString kOutputHint = QStringLiteral("Output will appear here...");
constexpr int kMargin = 16;
// A new output shows this many of its last lines at once; the rest come in steps of this size.
constexpr qsizetype kFirstLines = 300;
constexpr qsizetype kFillStep = 1500;

// The key of a style's format: the style packed into 64 bits.
quint64 formatKey(const TextStyle& style) {
    const quint64 background = style.background ? (*style.background & 0xFFFFFFu) : 0;
    const quint64 flags = (style.background ? 1u : 0u) | (style.bold ? 2u : 0u) |
                          (style.italic ? 4u : 0u) | (style.underline ? 8u : 0u);
    return quint64(style.foreground) | (background << 32) | (flags << 56);
}

// The line of raw output that starts at from, and where the next one starts (-1 after the last).
QStringView lineAt(QStringView text, qsizetype from, qsizetype& next) {
    const qsizetype end = text.indexOf(u'\n', from);
    next = end < 0 ? -1 : end + 1;
    return text.sliced(from, (end < 0 ? text.size() : end) - from);
}

// Where the last count lines of text start (0 when it has no more lines than that).
qsizetype startOfLastLines(QStringView text, qsizetype count) {
    qsizetype position = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (position == 0)
            return 0;
        position = text.lastIndexOf(u'\n', position - 1);
        if (position < 0)
            return 0;
    }
    return position + 1;
}

} // namespace

TerminalOutput::TerminalOutput(WebBrowser browser, QWidget* parent)
    : QWidget(parent), m_view(new TerminalTextView(std::move(browser), this)),
      m_placeholder(new QLabel(this)), m_scroll(new QPropertyAnimation(this)) {
    setObjectName(QStringLiteral("terminalOutput"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(kBackground));
    palette.setColor(QPalette::Base, QColor::fromRgba(kBackground));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    m_view->setPalette(palette);

    m_view->setFont(Fonts::monospace(font()));
    m_view->document()->setDocumentMargin(kMargin);

    m_placeholder->setObjectName(QStringLiteral("terminalPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    QFont placeholderFont = font();
    placeholderFont.setPixelSize(14);
    m_placeholder->setFont(placeholderFont);
    QPalette placeholderPalette = palette;
    placeholderPalette.setColor(QPalette::WindowText, QColor(255, 255, 255, 128));
    m_placeholder->setPalette(placeholderPalette);
    m_placeholder->hide();

    m_scroll->setTargetObject(m_view->verticalScrollBar());
    m_scroll->setPropertyName("value");
    m_scroll->setDuration(kScrollMs);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    m_applyTimer.setSingleShot(true);
    connect(&m_applyTimer, &QTimer::timeout, this, &TerminalOutput::applyPending);
    m_fillTimer.setSingleShot(true);
    connect(&m_fillTimer, &QTimer::timeout, this, [this] { fillStep(); });
    connect(m_view, &TerminalTextView::wholeTextWanted, this, &TerminalOutput::showEverythingNow);
}

void TerminalOutput::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
    m_placeholder->setGeometry(rect());
}

QString TerminalOutput::shownText() const {
    return m_placeholder->isVisibleTo(this) ? QString() : m_view->toPlainText();
}

QString TerminalOutput::shownPlaceholder() const {
    return m_placeholder->isVisibleTo(this) ? m_placeholder->text() : QString();
}

QList<TerminalOutput::ShownRun> TerminalOutput::shownRuns(int line) const {
    QList<ShownRun> runs;
    const QTextBlock block = m_view->document()->findBlockByNumber(line);
    const TerminalLineStyle* style = lineStyleOf(block);
    if (!style)
        return runs;
    for (const QTextLayout::FormatRange& range : style->formats) {
        ShownRun run{block.text().mid(range.start, range.length), range.format, QString()};
        for (const TerminalLineStyle::Link& link : style->links)
            if (link.start == range.start && link.length == range.length)
                run.link = link.address;
        runs.append(run);
    }
    return runs;
}

void TerminalOutput::setInputs(const QString& output, const std::optional<QString>& placeholder) {
    // The first inputs, an empty output and a view that has been quiet for an interval are shown
    // at once; inputs that follow closely wait, and only the latest is shown.
    const qint64 interval = std::max<qint64>(kMinIntervalMs, 2 * m_lastApplyMs);
    const bool quiet = !m_sinceApply.isValid() || m_sinceApply.elapsed() >= interval;
    if (output.isEmpty() || !m_followsOutput || (quiet && !m_applyTimer.isActive())) {
        m_pending.reset();
        m_applyTimer.stop();
        apply(output, placeholder);
        return;
    }
    m_pending = Inputs{output, placeholder};
    if (!m_applyTimer.isActive())
        m_applyTimer.start(int(std::max<qint64>(0, interval - m_sinceApply.elapsed())));
}

void TerminalOutput::applyPending() {
    m_applyTimer.stop();
    if (!m_pending)
        return;
    const Inputs inputs = std::move(*m_pending);
    m_pending.reset();
    apply(inputs.output, inputs.placeholder);
}

void TerminalOutput::apply(const QString& output, const std::optional<QString>& placeholder) {
    QElapsedTimer cost;
    cost.start();
    const auto measure = qScopeGuard([&] {
        m_lastApplyMs = cost.elapsed();
        m_sinceApply.start();
    });
    if (output.isEmpty()) {
        m_output.clear();
        m_endStyle = TextStyle();
        m_pendingLines = m_pendingChars = 0;
        m_scroll->stop();
        m_followsOutput = true;
        if (placeholder) {
            m_view->clear();
            m_showingHint = false;
            m_placeholder->setText(*placeholder);
            m_placeholder->show();
            m_view->hide();
        } else {
            m_placeholder->hide();
            m_view->show();
            if (!m_showingHint) {
                m_view->setPlainText(kOutputHint);
                m_showingHint = true;
            }
        }
        return;
    }
    m_placeholder->hide();
    m_view->show();
    if (output == m_output && !m_showingHint)
        return;

    const OutputDelta delta =
        m_showingHint ? OutputDelta{true, 0, {}} : OutputDelta::between(m_output, output);
    m_showingHint = false;
    if (delta.reset) {
        // A view that starts at the top shows everything at once; one that follows shows the end.
        if (m_followsOutput)
            showTail(output);
        else
            showWhole(output);
    } else {
        if (delta.droppedLines > 0)
            dropLines(delta.droppedLines, m_output.size() - output.size() + delta.appended.size(),
                      output);
        // What is added goes on with the last shown line.
        if (!delta.appended.isEmpty()) {
            const qsizetype lastLineLength = m_output.size() - (m_output.lastIndexOf(u'\n') + 1);
            continueLastLine(
                QStringView(output).sliced(output.size() - delta.appended.size() - lastLineLength));
        }
    }
    m_output = output;
    // A view starts at the top of what it first shows, and follows what comes after.
    if (m_followsOutput)
        followToEnd();
    m_followsOutput = true;
}

void TerminalOutput::showWhole(const QString& output) {
    m_view->clear();
    m_endStyle = TextStyle();
    m_pendingLines = m_pendingChars = 0;
    appendLines(output, false);
}

void TerminalOutput::showTail(const QString& output) {
    m_view->clear();
    const qsizetype tail = startOfLastLines(output, kFirstLines);
    // The colour state where the shown lines begin is what the lines above leave on.
    m_endStyle = TextStyle();
    AnsiParser::advance(QStringView(output).first(tail), m_endStyle);
    m_pendingChars = tail;
    m_pendingLines = tail > 0 ? QStringView(output).first(tail).count(u'\n') : 0;
    appendLines(QStringView(output).sliced(tail), false);
    m_sinceFill.start();
    scheduleFill();
}

void TerminalOutput::scheduleFill() {
    if (m_pendingLines == 0 || m_fillTimer.isActive())
        return;
    // The earlier lines come in while new output rests (a stream that keeps coming would bring
    // a new output to show soon anyway), but at least one step every little while.
    const qint64 sinceApply = m_sinceApply.isValid() ? m_sinceApply.elapsed() : kMinIntervalMs;
    const bool overdue = m_sinceFill.isValid() && m_sinceFill.elapsed() >= kMaxFillWaitMs;
    m_fillTimer.start(overdue ? 0 : int(std::max<qint64>(0, kMinIntervalMs - sinceApply)));
}

void TerminalOutput::showEverythingNow() {
    applyPending();
    m_fillTimer.stop();
    while (m_pendingLines > 0)
        fillStep(true);
}

void TerminalOutput::fillStep(bool always) {
    if (m_pendingLines == 0)
        return;
    const qint64 sinceApply = m_sinceApply.isValid() ? m_sinceApply.elapsed() : kMinIntervalMs;
    const bool overdue = m_sinceFill.isValid() && m_sinceFill.elapsed() >= kMaxFillWaitMs;
    if (!always && sinceApply < kMinIntervalMs && !overdue) {
        scheduleFill();
        return;
    }
    m_sinceFill.start();
    QTextDocument* document = m_view->document();
    // The lines just above the first shown one, without the line break that ends them.
    const QStringView above = QStringView(m_output).first(m_pendingChars - 1);
    const qsizetype start = startOfLastLines(above, kFillStep);
    TextStyle state;
    AnsiParser::advance(above.first(start), state);
    QString plain;
    QList<TerminalLineStyle*> styles;
    for (qsizetype from = start; from >= 0;) {
        qsizetype next = 0;
        const QStringView raw = lineAt(above, from, next);
        styles.append(styleLine(raw, state, plain));
        plain += u'\n';
        from = next;
    }

    // The insertion keeps the first block's data with the first new line; the line that was
    // first gets its look back from a copy.
    const QTextBlock oldFirst = document->firstBlock();
    auto* movedStyle = new TerminalLineStyle(*lineStyleOf(oldFirst));
    QScrollBar* bar = m_view->verticalScrollBar();
    const bool atEnd =
        bar->value() == bar->maximum() || m_scroll->state() == QAbstractAnimation::Running;
    const int value = bar->value();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(plain);
    QTextBlock block = document->firstBlock();
    for (TerminalLineStyle* style : styles) {
        block.setUserData(style);
        block.layout()->setFormats(style->formats);
        block = block.next();
    }
    block.setUserData(movedStyle);
    block.layout()->setFormats(movedStyle->formats);

    m_pendingLines -= styles.size();
    m_pendingChars = start;
    // What was in view stays in view.
    if (atEnd)
        followToEnd();
    else
        bar->setValue(value + int(styles.size()));
    if (!always)
        scheduleFill();
}

TerminalLineStyle* TerminalOutput::styleLine(QStringView raw, TextStyle& state, QString& plain) {
    auto* style = new TerminalLineStyle;
    style->start = state;
    QList<StyledRun> runs;
    AnsiParser::parse(raw, state, runs);
    const qsizetype lineStart = plain.size();
    for (const StyledRun& run : runs) {
        const int start = int(plain.size() - lineStart);
        plain += run.text;
        const int length = int(run.text.size());
        // Text in the view's own look needs no format of its own.
        if (!run.isLink() && run.style == TextStyle())
            continue;
        style->formats.append({start, length, formatOf(run)});
        if (run.isLink())
            style->links.append({start, length, run.link});
    }
    return style;
}

void TerminalOutput::appendLines(QStringView lines, bool afterShown) {
    QTextDocument* document = m_view->document();
    QString plain;
    plain.reserve(lines.size() + 1);
    QList<TerminalLineStyle*> styles;
    for (qsizetype from = 0; from >= 0;) {
        qsizetype next = 0;
        const QStringView raw = lineAt(lines, from, next);
        if (afterShown || !styles.isEmpty())
            plain += u'\n';
        styles.append(styleLine(raw, m_endStyle, plain));
        from = next;
    }

    const int first = afterShown ? document->blockCount() : document->blockCount() - 1;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(plain);

    // The formats are laid over the plain text of each new line.
    QTextBlock block = document->findBlockByNumber(first);
    for (TerminalLineStyle* style : styles) {
        block.setUserData(style);
        block.layout()->setFormats(style->formats);
        block = block.next();
    }
    if (afterShown && first > 0) {
        // The line before the new ones was touched by the insertion: its formats stay put.
        const QTextBlock previous = document->findBlockByNumber(first - 1);
        if (const TerminalLineStyle* style = lineStyleOf(previous))
            previous.layout()->setFormats(style->formats);
    }
}

void TerminalOutput::continueLastLine(QStringView fromLastLine) {
    QTextDocument* document = m_view->document();
    const QTextBlock last = document->lastBlock();
    // The line is parsed again from the colour state it started in.
    if (const TerminalLineStyle* style = lineStyleOf(last))
        m_endStyle = style->start;
    QTextCursor cursor(document);
    cursor.setPosition(last.position());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    appendLines(fromLastLine, false);
}

void TerminalOutput::dropLines(qsizetype count, qsizetype droppedChars, const QString& output) {
    // Lines that were still to be added above go first.
    const qsizetype fromPending = std::min(count, m_pendingLines);
    m_pendingLines -= fromPending;
    m_pendingChars = fromPending < count ? 0 : m_pendingChars - droppedChars;
    if (const qsizetype shown = count - fromPending; shown > 0) {
        QTextDocument* document = m_view->document();
        QTextCursor cursor(document);
        cursor.setPosition(document->findBlockByNumber(int(shown)).position(),
                           QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    // The output is parsed from its new start: a colour left on by a dropped line no longer
    // applies.
    TextStyle state;
    AnsiParser::advance(QStringView(output).first(m_pendingChars), state);
    const TerminalLineStyle* first = lineStyleOf(m_view->document()->firstBlock());
    if (first && !(first->start == state))
        restyleFrom(output, m_pendingChars, state);
}

void TerminalOutput::restyleFrom(const QString& output, qsizetype from, TextStyle state) {
    QTextDocument* document = m_view->document();
    for (QTextBlock block = document->firstBlock(); block.isValid() && from >= 0;
         block = block.next()) {
        const TerminalLineStyle* shown = lineStyleOf(block);
        if (shown && shown->start == state)
            return;
        qsizetype next = 0;
        const QStringView raw = lineAt(output, from, next);
        QString plain;
        TerminalLineStyle* style = styleLine(raw, state, plain);
        block.setUserData(style);
        block.layout()->setFormats(style->formats);
        document->markContentsDirty(block.position(), block.length());
        from = next;
    }
    m_endStyle = state;
}

QTextCharFormat TerminalOutput::formatOf(const StyledRun& run) {
    const quint64 key = formatKey(run.style);
    if (!run.isLink()) {
        const auto cached = m_formats.constFind(key);
        if (cached != m_formats.constEnd())
            return *cached;
    }
    QTextCharFormat format;
    // The output's own colours, unless one would be hard to read on what is behind it: then the
    // nearest shade of it that reads (a dark blue on black comes out a lighter blue).
    const quint32 background = run.style.background.value_or(kBackground);
    format.setForeground(
        QColor::fromRgba(Contrast::readable(run.style.foreground | 0xFF000000u, background)));
    if (run.style.background)
        format.setBackground(QColor::fromRgba(*run.style.background));
    format.setFontWeight(run.weight());
    format.setFontItalic(run.style.italic);
    format.setFontUnderline(run.style.underline);
    if (!run.isLink())
        m_formats.insert(key, format);
    return format;
}

void TerminalOutput::followToEnd() {
    // Once the new text is laid out, glide to the end, wherever the user had scrolled to.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        QScrollBar* bar = m_view->verticalScrollBar();
        m_scroll->stop();
        if (bar->value() == bar->maximum())
            return;
        m_scroll->setStartValue(bar->value());
        m_scroll->setEndValue(bar->maximum());
        m_scroll->start();
    });
}

} // namespace vok
