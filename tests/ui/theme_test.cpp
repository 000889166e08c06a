// The application palette following light and dark, radio buttons that stand out in both, and
// the icons without their font.

#include <cmath>

#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyle>

#include "ui/controls/icon_button.h"
#include "ui/theme/app_style.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::pixelsNear;
using test::waitUntil;

// One sequence on the shared theme, in which each step starts from the brightness that the step
// before it left. Moving a step changes what the later ones prove.
TEST(Theme, SetDarkSwitchesTheApplicationPalette) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    Theme& theme = Theme::instance();
    theme.install(*application);
    theme.setDark(false);
    // Created after the switch to light, so that whatever brightness an earlier test left, the
    // count starts from 0 and the switch to dark makes it 1.
    QSignalSpy changed(&theme, &Theme::changed);

    // A function rather than a value, because the palette is replaced at each switch and a colour
    // read once would be out of date.
    const auto window = [] { return QApplication::palette().color(QPalette::Window).rgba(); };
    EXPECT_EQ(window(), theme.scheme(false).color(ColorRole::surface));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight).rgba(),
              theme.scheme(false).color(ColorRole::primary));

    theme.setDark(true);
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(window(), theme.scheme(true).color(ColorRole::surface));
    EXPECT_EQ(QApplication::palette().color(QPalette::Text).rgba(),
              theme.scheme(true).color(ColorRole::onSurface));
    // color() answers for the current brightness, whereas scheme() is told which one to use. After
    // the switch the two have to agree.
    EXPECT_EQ(theme.color(ColorRole::primary).rgba(), theme.scheme(true).color(ColorRole::primary));
    // The comparisons above would also pass if both schemes were light; this one fails unless the
    // dark surface really is dark.
    EXPECT_LT(QColor::fromRgba(window()).lightnessF(), 0.2);
    // Fusion, under the app's own few changes to it.
    auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    // The cast gives null for a style that is not a proxy, and the next line would then
    // dereference it.
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name(), QStringLiteral("fusion"));
    EXPECT_EQ(style->styleHint(QStyle::SH_LineEdit_PasswordCharacter), 0x2022);

    // Setting the same brightness again changes nothing.
    theme.setDark(true);
    EXPECT_EQ(changed.count(), 1);

    // The desktop's preference, and the platform palette when it states none.
    theme.setSystemPreference(false);
    EXPECT_FALSE(theme.isDark());
    theme.setSystemPreference(true);
    EXPECT_TRUE(theme.isDark());
    // Comes after a preference for dark, so the light result cannot simply be left over from the
    // step before.
    theme.setSystemPreference(std::nullopt);
    EXPECT_FALSE(theme.isDark()) << "the offscreen platform's own palette is light";
    EXPECT_EQ(window(), theme.scheme(false).color(ColorRole::surface));
}

// The binding keeps the role and the opacity, not a finished colour, so setDark alone has to
// recolour the label without a second call.
TEST(Theme, BoundColoursFollowTheBrightness) {
    Theme::instance().setDark(false);
    QLabel label(QStringLiteral("text"));
    Theme::bindTextColor(&label, {ColorRole::error, 0.5});
    EXPECT_EQ(label.palette().color(QPalette::WindowText),
              Theme::instance().color(ColorRole::error, 0.5));
    Theme::instance().setDark(true);
    // Colour and opacity are checked apart: rgb() leaves the alpha out, and the opacity gets a
    // margin because it may come back rounded. In eight bits, 0.5 can only be 127 or 128 of 255,
    // about 0.498 or 0.502.
    EXPECT_EQ(label.palette().color(QPalette::WindowText).rgb(),
              QColor::fromRgba(Theme::instance().scheme(true).color(ColorRole::error)).rgb());
    EXPECT_NEAR(label.palette().color(QPalette::WindowText).alphaF(), 0.5, 0.01);
    // The theme outlives the test, so it is put back to light for whichever test runs next.
    Theme::instance().setDark(false);
}

// WCAG's contrast ratio of two opaque colours.
double contrastRatio(const QColor& a, const QColor& b) {
    // Channels are turned from their sRGB encoding into linear light before they are weighted. The
    // three weights add up to 1, so black gives 0 and white gives 1.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The order of the arguments does not matter, and the 0.05 keeps the divisor above zero. Black
    // and white give 1.05 / 0.05 = 21; a colour with itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Draws the button in each of the four combinations and keeps the highest contrast that a pixel
// reaches against the window colour. One part that stands out is enough, be it the outline or the
// dot.
TEST(AppStyle, RadioButtonsStandOutFromTheSurfaceInBothBrightnesses) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    Theme::instance().install(*application);
    // A widget does not take ownership of its style, so this one is declared outside the loops and
    // outlives each button that uses it.
    AppStyle style;
    for (const bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        for (const bool checked : {false, true}) {
            QRadioButton radio;
            radio.setStyle(&style);
            radio.setPalette(QApplication::palette());
            radio.setChecked(checked);
            radio.resize(radio.sizeHint());
            const QImage image = radio.grab().toImage();
            const QColor surface = QApplication::palette().color(QPalette::Window);
            // The lowest ratio there is, so a button that cannot be told from the surface ends
            // with 1 and fails.
            double strongest = 1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), surface));
            // The non-text contrast that WCAG asks of a control's outline.
            EXPECT_GE(strongest, 3.0) << (dark ? "dark" : "light") << (checked ? " checked" : "");
        }
    }
    Theme::instance().setDark(false);
}

// The missing font is simulated for the whole process, not for one window. Undoing it in TearDown
// rather than at the end of a test also covers a test that an ASSERT cuts short.
class IconsWithoutTheirFont : public test::WindowFixture {
protected:
    void TearDown() override {
        Icons::simulateMissingFont(false);
        WindowFixture::TearDown();
    }
};

TEST_F(IconsWithoutTheirFont, ButtonsDrawTextInstead) {
    ASSERT_TRUE(Icons::available()) << "the icon font is installed where the tests run";
    const QColor primary = Theme::instance().color(ColorRole::primary);
    IconButton play(Icon::playCircle, QStringLiteral("Start build"));
    play.setIconRole(ColorRole::primary);
    IconButton create(Icon::createNewFolder, QStringLiteral("Create"));
    create.setIconRole(ColorRole::primary);
    const QImage playWithFont = play.grab().toImage();
    EXPECT_GT(pixelsNear(playWithFont, primary, 10), 8);

    // Both buttons exist by now and are not made again, so the loss of the font has to reach
    // buttons that are already built.
    Icons::simulateMissingFont(true);
    EXPECT_FALSE(Icons::available());
    EXPECT_FALSE(Icons::font(20).has_value());
    EXPECT_TRUE(Icons::icon(Icon::playCircle, ColorRole::primary).isNull());
    // The stand-in character, or the first letter of the tooltip, in the icon's colour.
    const QImage playWithout = play.grab().toImage();
    EXPECT_NE(playWithout, playWithFont);
    EXPECT_GT(pixelsNear(playWithout, primary, 10), 4);
    EXPECT_EQ(Icons::fallbackText(Icon::createNewFolder), QString());
    EXPECT_GT(pixelsNear(create.grab().toImage(), primary, 10), 4);
    EXPECT_EQ(create.accessibleName(), QStringLiteral("Create"));
}

TEST_F(IconsWithoutTheirFont, TheAppStillStartsAndWorks) {
    // Taken away before the window is built, unlike in the test above, so that panes, tiles and
    // rows are created without the font.
    Icons::simulateMissingFont(true);
    const QString blog =
        project(QStringLiteral("blog"), R"({"name":"blog","scripts":{"ok":"true"}})");
    openWindow({blog});
    ASSERT_NE(leftPane()->tile(blog), nullptr);
    const QImage shot = m_app->grab().toImage();
    EXPECT_FALSE(shot.isNull());

    ListRow* ok = row(blog, QStringLiteral("taskRow:ok"));
    click(ok->trailingWidget());
    ASSERT_TRUE(waitUntil([&] {
        const TaskPtr task = store().selectedTask();
        return task && task->status() == TaskStatus::success;
    }));
    // The play button still shows something where its icon would be.
    auto* toggle = qobject_cast<IconButton*>(ok->trailingWidget());
    // Compared with the button's own current colour, so the test does not depend on which colour a
    // finished task gives it.
    EXPECT_GT(pixelsNear(toggle->grab().toImage(), toggle->iconColor(), 10), 4);
}

} // namespace
} // namespace vok
