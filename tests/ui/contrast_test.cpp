// Every text the window draws against what is behind it, light and dark, as a person sees it:
// each screen is grabbed, and each text's colour (the pixel of its area that stands out most from
// the colour most of the area shows) is held against WCAG AA: 4.5:1 for body text, 3:1 for large
// text and for the icons and outlines of controls. Widgets fade their own texts, so only the
// drawn pixels tell.

#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBlock>

#include "ui/controls/confirm_dialog.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/material_button.h"
#include "ui/controls/text_field.h"
#include "ui/forms/launch_target_form.h"
#include "ui/forms/project_config_form.h"
#include "ui/forms/project_creation_form.h"
#include "ui/forms/settings_form.h"
#include "ui/launch/launch_status_widget.h"
#include "ui/projects/projects_callout.h"
#include "ui/output/terminal_output.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::waitUntil;

// WCAG's relative luminance and contrast ratio, from their definitions.
double luminance(const QColor& color) {
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
           0.0722 * linear(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double kBodyText = 4.5;
constexpr double kLargeText = 3.0;
constexpr double kControl = 3.0;

// Large text in WCAG's sense: 18 points, or 14 points bold.
double minimumFor(const QFont& font) {
    const int pixels = QFontInfo(font).pixelSize();
    return pixels >= 24 || (font.bold() && pixels >= 19) ? kLargeText : kBodyText;
}

// The colour most of an area shows: the background of a text, whose strokes cover far less.
QColor dominantColor(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    return QColor::fromRgb(best);
}

// The texts of one grabbed screen, read one area at a time.
class ScreenReading {
public:
    ScreenReading(QWidget* root, QString screen)
        : m_root(root), m_image(root->grab().toImage()), m_screen(std::move(screen)) {}

    // The text drawn in area (root coordinates) against the colour most of the area shows.
    void check(const QString& what, QRect area, double minimum) {
        area &= m_image.rect();
        if (area.width() < 3 || area.height() < 3)
            return;
        const QColor background = dominantColor(m_image, area);
        double strongest = 1;
        QColor ink = background;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = m_image.pixelColor(x, y);
                const double ratio = contrastRatio(pixel, background);
                if (ratio > strongest) {
                    strongest = ratio;
                    ink = pixel;
                }
            }
        ++m_count;
        if (strongest + 0.005 < minimum)
            m_failures.append(QStringLiteral("%1: %2 is %3:1 (%4 on %5), needs %6:1")
                                  .arg(m_screen, what)
                                  .arg(strongest, 0, 'f', 2)
                                  .arg(ink.name(), background.name())
                                  .arg(minimum, 0, 'f', 1));
    }

    // Every text of the widgets shown under the root, and the icons of its buttons.
    void checkAll() {
        for (QWidget* widget : m_root->findChildren<QWidget*>())
            if (widget->isVisibleTo(m_root) && widget->isEnabled())
                checkWidget(widget);
    }

    int count() const { return m_count; }
    const QStringList& failures() const { return m_failures; }

private:
    // A rectangle of the widget, cut to what shows of it, in root coordinates.
    QRect shown(QWidget* widget, QRect local) const {
        local &= widget->visibleRegion().boundingRect();
        if (local.isEmpty())
            return {};
        return QRect(widget->mapTo(m_root, local.topLeft()), local.size());
    }

    // A control's left edge at its middle: its outline and what is either side of it.
    static QRect leftEdge(QWidget* widget) { return QRect(0, widget->height() / 2 - 4, 5, 8); }

    static QString nameOf(QWidget* widget) {
        return QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName();
    }

    void checkWidget(QWidget* widget) {
        const QString name = nameOf(widget);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Labels without text show icons.
            if (!label->text().isEmpty())
                check(name + QStringLiteral(" \"%1\"").arg(label->text().left(40)),
                      shown(label, label->contentsRect()), minimumFor(label->font()));
        } else if (auto* row = qobject_cast<ListRow*>(widget)) {
            const ListRow::Content& content = row->content();
            QFont title = row->font();
            title.setPixelSize(14);
            title.setBold(content.titleBold);
            check(name + QStringLiteral(" title \"%1\"").arg(content.title),
                  shown(row, row->titleRect()), minimumFor(title));
            if (content.subtitle)
                check(name + QStringLiteral(" subtitle \"%1\"").arg(*content.subtitle),
                      shown(row, row->subtitleRect()), kBodyText);
        } else if (auto* button = qobject_cast<MaterialButton*>(widget)) {
            // Inside its outline, which is not text.
            check(name + QStringLiteral(" \"%1\"").arg(button->text()),
                  shown(button, button->rect().adjusted(4, 4, -4, -4)), minimumFor(button->font()));
            if (button->kind() == MaterialButton::Kind::outlined)
                check(name + QStringLiteral(" outline"), shown(button, leftEdge(button)), kControl);
        } else if (auto* field = qobject_cast<TextField*>(widget)) {
            QWidget* frame = field->lineEdit()->parentWidget();
            check(name + QStringLiteral(" outline"), shown(frame, leftEdge(frame)), kControl);
        } else if (auto* icon = qobject_cast<IconButton*>(widget)) {
            check(name + QStringLiteral(" icon \"%1\"").arg(icon->toolTip()),
                  shown(icon, icon->rect().adjusted(2, 2, -2, -2)), kControl);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget);
                   button && !button->text().isEmpty() &&
                   (qobject_cast<QRadioButton*>(widget) || qobject_cast<QCheckBox*>(widget))) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const bool radio = qobject_cast<QRadioButton*>(widget) != nullptr;
            const QRect contents = button->style()->subElementRect(
                radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option,
                button);
            check(name + QStringLiteral(" \"%1\"").arg(button->text()), shown(button, contents),
                  minimumFor(button->font()));
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            if (!edit->text().isEmpty() || !edit->placeholderText().isEmpty())
                check(name + QStringLiteral(" \"%1\"").arg(edit->text().isEmpty()
                                                               ? edit->placeholderText()
                                                               : edit->displayText()),
                      shown(edit, edit->rect()), minimumFor(edit->font()));
        } else if (auto* callout = qobject_cast<ProjectsCallout*>(widget)) {
            check(name,
                  shown(callout,
                        callout->rect().adjusted(0, ProjectsCallout::kTriangleHeight + 2, 0, 0)),
                  kBodyText);
        } else if (auto* view = qobject_cast<TerminalTextView*>(widget)) {
            checkTerminal(view);
        }
    }

    // Each line of the terminal: the text from its start to its end.
    void checkTerminal(TerminalTextView* view) {
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            if (block.text().trimmed().isEmpty())
                continue;
            QTextCursor start(block);
            QTextCursor end(block);
            end.movePosition(QTextCursor::EndOfBlock);
            const QRect first = view->cursorRect(start);
            const QRect last = view->cursorRect(end);
            const QRect line(first.topLeft(), QPoint(last.right(), first.bottom()));
            check(QStringLiteral("terminal line \"%1\"").arg(block.text()),
                  shown(view->viewport(), line), kBodyText);
        }
    }

    QWidget* m_root;
    QImage m_image;
    QString m_screen;
    int m_count = 0;
    QStringList m_failures;
};

class TextContrast : public test::WindowFixture {
protected:
    void TearDown() override {
        Theme::instance().setDark(false);
        WindowFixture::TearDown();
    }

    // Reads the screen that root shows, light and then dark; at least minimumTexts texts.
    static void checkScreen(QWidget* root, const QString& screen, int minimumTexts) {
        for (const bool dark : {false, true}) {
            Theme::instance().setDark(dark);
            // The application's new palette reaches each widget through posted events, which
            // post more for their children: all of them are delivered before the screen is read.
            for (int round = 0; round < 8; ++round) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
            ScreenReading reading(
                root, screen + (dark ? QStringLiteral(" (dark)") : QStringLiteral(" (light)")));
            reading.checkAll();
            EXPECT_GE(reading.count(), minimumTexts) << screen.toStdString();
            EXPECT_TRUE(reading.failures().isEmpty())
                << reading.failures().join(u'\n').toStdString();
        }
        Theme::instance().setDark(false);
        QCoreApplication::processEvents();
    }

    void runTask(const QString& project, const QString& name, TaskStatus until) {
        ListRow* task = row(project, QStringLiteral("taskRow:") + name);
        ASSERT_NE(task, nullptr) << name.toStdString();
        click(task->trailingWidget());
        ASSERT_TRUE(waitUntil([&] {
            for (const ProjectPtr& listed : store().projects())
                for (const TaskPtr& candidate : listed->tasks())
                    if (listed->path() == project && candidate->name() == name)
                        return candidate->status() == until;
            return false;
        }));
    }
};

TEST_F(TextContrast, HomeTaskOutputAndFormsReadInBothBrightnesses) {
    const QString blog = project(
        QStringLiteral("blog-with-a-rather-long-folder-name-that-is-cut"),
        R"({"name":"blog","scripts":{"palette":"print","exit2":"fail","serve":"serve","ok":"true"},
            "vok":{"sites":{"prod":{"domain":"blog.example.com","service":"svc.example"}}}})");
    const QString plain = project(QStringLiteral("plain"), R"({"name":"plain"})");
    const QString missing = m_dir.filePath(QStringLiteral("gone"));
    openWindow({blog, plain, missing});
    ASSERT_TRUE(waitUntil([&] { return store().importErrors().size() == 1; }));

    // The home screen: a failed task, a running one, a site, a project without sites, the
    // failed import and nothing selected.
    runTask(blog, QStringLiteral("exit2"), TaskStatus::failed);
    runTask(blog, QStringLiteral("serve"), TaskStatus::running);
    store().selectTask(nullptr);
    QCoreApplication::processEvents();
    checkScreen(m_app, QStringLiteral("home"), 20);

    // A task's output, with every colour of the terminal's palettes.
    runTask(blog, QStringLiteral("palette"), TaskStatus::success);
    TerminalOutput* terminal = rightPane()->terminal();
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(waitUntil([&] { return terminal->shownText().contains("colour 97"); }));
    checkScreen(m_app, QStringLiteral("task output"), 36);

    // A task that never ran, and a site that was never launched.
    click(row(blog, QStringLiteral("taskRow:ok")));
    ASSERT_TRUE(waitUntil([&] { return terminal->shownPlaceholder() == "Task not started yet"; }));
    checkScreen(m_app, QStringLiteral("task not started"), 20);
    click(row(blog, QStringLiteral("siteRow:prod")));
    ASSERT_TRUE(waitUntil([&] { return rightPane()->page() == RightPane::Page::launch; }));
    checkScreen(m_app, QStringLiteral("launch not started"), 20);

    // The forms.
    store().showCreationForm();
    auto* creation = shownForm<ProjectCreationForm>();
    ASSERT_NE(creation, nullptr);
    click(creation->findChild<QWidget*>(QStringLiteral("createProjectButton")));
    checkScreen(m_app, QStringLiteral("creation form"), 25);
    store().hideCreationForm();

    // With cards, and with the boxes of empty lists.
    for (const ProjectPtr& listed : store().projects()) {
        store().showProjectConfiguration(listed);
        ASSERT_NE(shownForm<ProjectConfigForm>(), nullptr);
        checkScreen(m_app, QStringLiteral("configuration form of ") + listed->name(), 20);
        store().hideProjectConfiguration();
    }

    store().showLaunchCreation(store().projects().first());
    ASSERT_NE(shownForm<LaunchTargetForm>(), nullptr);
    checkScreen(m_app, QStringLiteral("launch target form"), 20);
    store().hideLaunchCreation();

    store().showSettings(QStringLiteral("Add an API key for svc.example to launch"),
                         QStringLiteral("svc.example"));
    ASSERT_NE(shownForm<SettingsForm>(), nullptr);
    checkScreen(m_app, QStringLiteral("settings form"), 20);
    store().hideSettings();

    // The dialog that asks before a project leaves the list.
    leftPane()->tile(blog)->confirmRemoval();
    ConfirmDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = m_app->window()->findChild<ConfirmDialog*>(QStringLiteral("removeProjectDialog"));
        return dialog && dialog->isVisible();
    }));
    checkScreen(dialog, QStringLiteral("remove dialog"), 3);
    dialog->reject();
}

TEST_F(TextContrast, AnEmptyListAndImportsUnderWayReadInBothBrightnesses) {
    openWindow();
    checkScreen(m_app, QStringLiteral("empty home"), 3);

    // Rows of imports under way come and go in an instant on the store: the pane on its own.
    LeftPane pane{LeftPaneActions{}};
    pane.resize(300, 400);
    LeftPaneInputs inputs;
    inputs.importingPaths = {QStringLiteral("/srv/www/importing-site")};
    pane.setInputs(inputs);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    checkScreen(&pane, QStringLiteral("importing"), 3);
}

TEST_F(TextContrast, TheLaunchViewReadsInBothBrightnesses) {
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000);
    const auto step = [&](LaunchStepStatus status, const QString& title, QStringList logs,
                          std::optional<QString> message,
                          std::optional<TransferProgress> progress = std::nullopt) {
        const bool ended =
            status == LaunchStepStatus::completed || status == LaunchStepStatus::failed;
        return std::make_shared<const LaunchStep>(
            status, title, std::move(message), std::move(logs), start,
            ended ? std::optional<QDateTime>(start.addMSecs(300)) : std::nullopt, progress);
    };
    const QList<LaunchStepPtr> steps = {
        step(LaunchStepStatus::completed, QStringLiteral("Discovering protocol"),
             {QStringLiteral("Base URL: https://svc.example/"),
              QStringLiteral("Protocols: trenno/0")},
             QStringLiteral("Found the service")),
        step(LaunchStepStatus::failed, QStringLiteral("Suggesting bundle"),
             {QStringLiteral("The service answered 500")}, std::nullopt),
        step(LaunchStepStatus::paused, QStringLiteral("Waiting for a team"), {}, std::nullopt),
        step(LaunchStepStatus::running, QStringLiteral("Uploading missing parts"), {},
             QStringLiteral("2 parts"), TransferProgress{1048576, 4194304, 524288, 6.0}),
    };
    TeamSelectionActions actions;
    actions.refresh = [] {};
    actions.requestCreation = [] {};
    actions.cancel = [] {};
    actions.complete = [](QString) {};
    // Alone, the view has no window to dress the application in the theme: the test does, so
    // that it holds when run by itself.
    Theme::instance().install(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    LaunchStatusWidget view(actions, WebBrowser());
    view.resize(800, 1200);
    // Earlier launches under the steps: one that went live, one that failed.
    LaunchRecord launched;
    launched.started = QDateTime(QDate(2026, 12, 15), QTime(14, 32));
    launched.durationMs = 2400;
    launched.success = true;
    launched.bundleHash = QStringLiteral("3fa2c1d9e8b7a6f5");
    launched.files = 120;
    launched.bytes = 3400000;
    launched.partsSent = 3;
    launched.bytesSent = 12000;
    LaunchRecord failed = launched;
    failed.success = false;
    failed.failedStep = QStringLiteral("Uploading missing parts");
    failed.message = QStringLiteral("Exception: Some chunks failed to upload: Chunk 1: HTTP 507");
    failed.partsSent = 0;
    view.setInputs({steps,
                    true,
                    {{QStringLiteral("team-42"), QStringLiteral("Marketing")},
                     {QStringLiteral("t-3"), std::nullopt}},
                    QStringLiteral("https://svc.example/admin"),
                    {launched, failed}});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // A marked team, on the highlight.
    click(view.findChild<QWidget*>(QStringLiteral("teamRow:team-42")));
    checkScreen(&view, QStringLiteral("launch view"), 12);

    // No team to choose from.
    view.setInputs({steps, true, {}, QStringLiteral("https://svc.example/admin"), {}});
    QCoreApplication::processEvents();
    checkScreen(&view, QStringLiteral("launch view without teams"), 10);
}

} // namespace
} // namespace vok
