// Snack bars: one at a time at the bottom of the window, in the error or the primary colour,
// each gone after its duration; and the text of an error as a snack bar shows it.

#include <chrono>

#include <QLabel>

#include "ui/controls/ui_utils.h"
#include "window_fixture.h"

namespace vok {
namespace {

using namespace std::chrono_literals;
using test::colorDistance;
using test::waitUntil;

// Each test has a window of its own, and with it a bar of its own, while the theme is shared by
// the whole process and has to be set.
class SnackBarTest : public ::testing::Test {
protected:
    // The window must be shown before a test asks for a bar, because a context that is not shown
    // gets none.
    void SetUp() override {
        Theme::instance().setDark(false);
        m_window.resize(800, 500);
        m_window.show();
    }
    // Looked up on each call rather than kept: the bar comes into being with the first message,
    // and one test deletes it between its cases.
    SnackBar* bar() { return SnackBar::of(&m_window); }

    QWidget m_window;
};

TEST_F(SnackBarTest, OneMessageAtATimeEachForItsDuration) {
    QWidget inner(&m_window);
    inner.show();
    UiUtils::showErrorSnackbar(&inner, QStringLiteral("first"), 400ms);
    // Posted while the first message is on show, so it has to wait. The count below is 1 because
    // the message on show is not counted.
    UiUtils::showErrorSnackbar(&m_window, QStringLiteral("second"), 400ms);
    // One bar per window, whichever widget of it asked.
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->currentMessage(), QStringLiteral("first"));
    EXPECT_EQ(bar()->waitingCount(), 1);
    EXPECT_TRUE(bar()->isVisible());
    EXPECT_EQ(bar()->findChild<QLabel*>(QStringLiteral("snackBarText"))->text(),
              QStringLiteral("first"));

    ASSERT_TRUE(waitUntil([&] { return bar()->currentMessage() == QStringLiteral("second"); }));
    EXPECT_EQ(bar()->waitingCount(), 0);
    EXPECT_TRUE(bar()->isVisible());
    EXPECT_EQ(bar()->findChild<QLabel*>(QStringLiteral("snackBarText"))->text(),
              QStringLiteral("second"));

    // With nothing left waiting, the bar empties its message and hides, but the object stays, so
    // bar() can still be used here.
    ASSERT_TRUE(waitUntil([&] { return bar()->currentMessage().isEmpty(); }));
    EXPECT_FALSE(bar()->isVisible());
}

TEST_F(SnackBarTest, AtTheBottomInTheErrorOrThePrimaryColour) {
    const struct {
        bool error;
        ColorRole container;
        ColorRole text;
    } cases[] = {{true, ColorRole::error, ColorRole::onError},
                 {false, ColorRole::primary, ColorRole::onPrimary}};
    for (const auto& c : cases) {
        // Ten seconds outlast the checks, so the message cannot expire before the bar is measured
        // and grabbed.
        if (c.error)
            UiUtils::showErrorSnackbar(&m_window, QStringLiteral("Directory does not exist"), 10s);
        else
            UiUtils::showSnackbar(&m_window, QStringLiteral("API key saved"), 10s);
        ASSERT_NE(bar(), nullptr);
        EXPECT_EQ(bar()->currentKind(), c.error ? SnackBar::Kind::error : SnackBar::Kind::primary);
        const QRect geometry = bar()->geometry();
        // QRect::bottom() is the last row inside the bar, hence the 1. In this window, 500 high,
        // the edge below the bar must lie at 484.
        EXPECT_EQ(geometry.bottom() + 1, m_window.height() - 16);
        // One pixel of slack, since QRect::center() is a whole pixel: a bar 300 wide from x = 250
        // ends at 549 and has its centre at 399, not 400.
        EXPECT_LE(std::abs(geometry.center().x() - m_window.width() / 2), 1);
        const QImage image = bar()->grab().toImage();
        EXPECT_LE(colorDistance(image.pixelColor(6, image.height() / 2),
                                Theme::instance().color(c.container)),
                  2);
        EXPECT_EQ(bar()->findChild<QLabel*>()->palette().color(QPalette::WindowText),
                  Theme::instance().color(c.text));
        // Plain text: markup shows as written.
        EXPECT_EQ(bar()->findChild<QLabel*>()->textFormat(), Qt::PlainText);
        // Without this the second case would wait behind the first message, which has most of its
        // ten seconds left, and the checks would see the error bar again.
        delete bar();
    }
}

TEST_F(SnackBarTest, NothingForAContextThatIsNotShown) {
    QWidget hidden;
    UiUtils::showErrorSnackbar(&hidden, QStringLiteral("late"));
    EXPECT_EQ(SnackBar::of(&hidden), nullptr);
    UiUtils::showErrorSnackbar(nullptr, QStringLiteral("late"));
    // The shown window must not step in for a missing context, so it has no bar either.
    EXPECT_EQ(bar(), nullptr);
}

// The prefix is the word with its colon and space, and its first occurrence goes wherever it
// stands: "Failed to fetch: Exception: gone" loses it from the middle, while "Exception:no space"
// is left as it is.
TEST(UiUtils, WithoutExceptionPrefixRemovesOnlyTheFirst) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Exception: No teams", "No teams"},
        {"Exception: Failed to request key: Exception: Request failed: 403",
         "Failed to request key: Exception: Request failed: 403"},
        {"Service x does not support Vantre Vok's protocol",
         "Service x does not support Vantre Vok's protocol"},
        {"Failed to fetch: Exception: gone", "Failed to fetch: gone"},
        {"Exception:no space", "Exception:no space"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UiUtils::withoutExceptionPrefix(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.shown))
            << c.text;
}

} // namespace
} // namespace vok
