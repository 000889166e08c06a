// The colour scheme against the definitions it is built from: the tone of every role in both
// brightnesses, the primary hue, CAM16 values of known colours and the HCT round trip over the
// sRGB cube; the application palette following light and dark; and the icons without their font.

#include <cmath>

#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyle>

#include "ui/controls/icon_button.h"
#include "ui/theme/app_style.h"
#include "ui/theme/cam16.h"
#include "ui/theme/contrast.h"
#include "ui/theme/color_scheme.h"
#include "ui/theme/hct.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::pixelsNear;
using test::waitUntil;

// CIE L* of an sRGB colour, worked out here from the definitions (sRGB transfer curve, the
// luminance weights of the sRGB primaries, the CIE lightness function) rather than taken from
// the code under test.
double lstarOf(QRgb rgb) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double y =
        0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
    constexpr double epsilon = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double f = y > epsilon ? std::cbrt(y) : (kappa * y + 16.0) / 116.0;
    return 116.0 * f - 16.0;
}

double hueDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

TEST(ColorScheme, EveryRoleHasItsToneInBothBrightnesses) {
    for (const bool dark : {false, true}) {
        const ColorScheme scheme = ColorScheme::fromSeed(Theme::kSeed, dark);
        EXPECT_EQ(scheme.isDark(), dark);
        for (int i = 0; i < kColorRoleCount; ++i) {
            const ColorRole role = ColorRole(i);
            const RoleTones tones = ColorScheme::tonesOf(role);
            const int expected = dark ? tones.dark : tones.light;
            EXPECT_NEAR(lstarOf(scheme.color(role)), expected, 1.0)
                << "role " << i << (dark ? " dark" : " light");
            EXPECT_EQ(qAlpha(scheme.color(role)), 255);
        }
    }
}

TEST(ColorScheme, TonesOfTheMainRoles) {
    // The tonal-spot tones of Material Design 3, light and dark.
    const struct {
        ColorRole role;
        int light;
        int dark;
    } cases[] = {
        {ColorRole::primary, 40, 80},
        {ColorRole::onPrimary, 100, 20},
        {ColorRole::primaryContainer, 90, 30},
        {ColorRole::onPrimaryContainer, 10, 90},
        {ColorRole::secondary, 40, 80},
        {ColorRole::tertiary, 40, 80},
        {ColorRole::error, 40, 80},
        {ColorRole::onError, 100, 20},
        {ColorRole::errorContainer, 90, 30},
        {ColorRole::onErrorContainer, 10, 90},
        {ColorRole::surface, 98, 6},
        {ColorRole::onSurface, 10, 90},
        {ColorRole::onSurfaceVariant, 30, 80},
        {ColorRole::outline, 50, 60},
        {ColorRole::outlineVariant, 80, 30},
        {ColorRole::inverseSurface, 20, 90},
        {ColorRole::surfaceContainerLowest, 100, 4},
        {ColorRole::surfaceContainerHighest, 90, 22},
    };
    for (const auto& c : cases) {
        const RoleTones tones = ColorScheme::tonesOf(c.role);
        EXPECT_EQ(tones.light, c.light) << int(c.role);
        EXPECT_EQ(tones.dark, c.dark) << int(c.role);
    }
}

TEST(ColorScheme, PrimaryKeepsTheSeedsHue) {
    const double seedHue = Hct::fromArgb(Theme::kSeed).hue();
    for (const bool dark : {false, true}) {
        const ColorScheme scheme = ColorScheme::fromSeed(Theme::kSeed, dark);
        for (const ColorRole role : {ColorRole::primary, ColorRole::primaryContainer}) {
            const Hct primary = Hct::fromArgb(scheme.color(role));
            EXPECT_LE(hueDistance(primary.hue(), seedHue), 2.0)
                << primary.hue() << " against " << seedHue;
        }
        // Tertiary is turned by 60 degrees; error is a red whatever the seed.
        EXPECT_LE(
            hueDistance(Hct::fromArgb(scheme.color(ColorRole::tertiary)).hue(), seedHue + 60.0),
            2.0);
        EXPECT_LE(hueDistance(Hct::fromArgb(scheme.color(ColorRole::error)).hue(), 25.0), 2.0);
        // The neutrals are nearly grey, the primary is not.
        EXPECT_LT(Hct::fromArgb(scheme.color(ColorRole::surface)).chroma(), 8.0);
        EXPECT_GT(Hct::fromArgb(scheme.color(ColorRole::primary)).chroma(), 30.0);
    }
}

TEST(Hct, KnownColoursInCam16) {
    // Published values of CAM16 under the standard viewing conditions.
    const struct {
        quint32 argb;
        double hue;
        double chroma;
        double j;
        double tone;
    } cases[] = {
        {0xFFFF0000, 27.408, 113.357, 46.445, 53.233},
        {0xFF00FF00, 142.139, 108.410, 79.331, 87.737},
        {0xFF0000FF, 282.788, 87.230, 25.465, 32.303},
        {0xFFFFFFFF, 209.492, 2.869, 100.0, 100.0},
    };
    for (const auto& c : cases) {
        const Cam16 cam = Cam16::fromArgb(c.argb);
        EXPECT_NEAR(cam.hue, c.hue, 0.01) << std::hex << c.argb;
        EXPECT_NEAR(cam.chroma, c.chroma, 0.01) << std::hex << c.argb;
        EXPECT_NEAR(cam.j, c.j, 0.01) << std::hex << c.argb;
        const Hct hct = Hct::fromArgb(c.argb);
        EXPECT_NEAR(hct.tone(), c.tone, 0.01) << std::hex << c.argb;
        EXPECT_NEAR(hct.tone(), lstarOf(c.argb), 0.01);
    }
    const Cam16 black = Cam16::fromArgb(0xFF000000);
    EXPECT_NEAR(black.chroma, 0.0, 0.001);
    EXPECT_NEAR(black.j, 0.0, 0.001);
}

TEST(Hct, RoundTripOverTheSrgbCube) {
    int checked = 0;
    for (int r = 0; r <= 255; r += 15) {
        for (int g = 0; g <= 255; g += 15) {
            for (int b = 0; b <= 255; b += 15) {
                const quint32 argb = qRgb(r, g, b);
                const Hct hct = Hct::fromArgb(argb);
                EXPECT_NEAR(hct.tone(), lstarOf(argb), 0.01);
                const quint32 solved = HctSolver::solveToArgb(hct.hue(), hct.chroma(), hct.tone());
                EXPECT_EQ(solved, argb)
                    << r << ',' << g << ',' << b << " came back as " << qRed(solved) << ','
                    << qGreen(solved) << ',' << qBlue(solved);
                EXPECT_EQ(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb(), argb);
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 18 * 18 * 18);
}

TEST(Hct, ChromaOutOfGamutIsTheMostThereIs) {
    // Asked for more chroma than sRGB has at a hue and tone, the solver gives a colour of that
    // hue and tone with less chroma.
    for (const double hue : {25.0, 140.0, 260.0}) {
        for (const double tone : {30.0, 50.0, 90.0}) {
            const Hct hct = Hct::from(hue, 200.0, tone);
            EXPECT_NEAR(hct.tone(), tone, 1.0);
            EXPECT_LE(hueDistance(hct.hue(), hue), 4.0) << hue << ' ' << tone;
            EXPECT_LT(hct.chroma(), 200.0);
            EXPECT_GT(hct.chroma(), 10.0);
        }
    }
}

TEST(Theme, SetDarkSwitchesTheApplicationPalette) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    Theme& theme = Theme::instance();
    theme.install(*application);
    theme.setDark(false);
    QSignalSpy changed(&theme, &Theme::changed);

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
    EXPECT_EQ(theme.color(ColorRole::primary).rgba(), theme.scheme(true).color(ColorRole::primary));
    EXPECT_LT(QColor::fromRgba(window()).lightnessF(), 0.2);
    // Fusion, under the app's own few changes to it.
    auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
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
    theme.setSystemPreference(std::nullopt);
    EXPECT_FALSE(theme.isDark()) << "the offscreen platform's own palette is light";
    EXPECT_EQ(window(), theme.scheme(false).color(ColorRole::surface));
}

TEST(Theme, BoundColoursFollowTheBrightness) {
    Theme::instance().setDark(false);
    QLabel label(QStringLiteral("text"));
    Theme::bindTextColor(&label, {ColorRole::error, 0.5});
    EXPECT_EQ(label.palette().color(QPalette::WindowText),
              Theme::instance().color(ColorRole::error, 0.5));
    Theme::instance().setDark(true);
    EXPECT_EQ(label.palette().color(QPalette::WindowText).rgb(),
              QColor::fromRgba(Theme::instance().scheme(true).color(ColorRole::error)).rgb());
    EXPECT_NEAR(label.palette().color(QPalette::WindowText).alphaF(), 0.5, 0.01);
    Theme::instance().setDark(false);
}

// WCAG's contrast ratio of two opaque colours.
double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(AppStyle, RadioButtonsStandOutFromTheSurfaceInBothBrightnesses) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    Theme::instance().install(*application);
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

TEST(Contrast, AColourThatDoesNotReadTakesTheNearestToneThatDoes) {
    constexpr quint32 black = 0xFF000000;
    const struct {
        quint32 foreground;
        quint32 background;
        bool kept;
    } cases[] = {
        {0xFF11A8CD, black, true},      // cyan on black reads as it is
        {0xFF2472C8, black, false},     // blue on black does not
        {0xFFCD3131, black, false},     // nor red
        {black, black, false},          // nor black
        {0xFFE5E510, 0xFFFFFFFF, false} // yellow on white, made darker
    };
    for (const auto& c : cases) {
        const quint32 shown = Contrast::readable(c.foreground, c.background);
        EXPECT_GE(contrastRatio(QColor::fromRgb(shown), QColor::fromRgb(c.background)), 4.5)
            << std::hex << c.foreground;
        EXPECT_NEAR(Contrast::ratio(shown, c.background),
                    contrastRatio(QColor::fromRgb(shown), QColor::fromRgb(c.background)), 0.01);
        EXPECT_EQ(shown == c.foreground, c.kept) << std::hex << c.foreground;
        if (!c.kept && c.foreground != black) {
            // The same colour, only lighter or darker: its hue stays.
            EXPECT_LE(hueDistance(Hct::fromArgb(shown).hue(), Hct::fromArgb(c.foreground).hue()),
                      3.0)
                << std::hex << c.foreground;
            // And no more than it takes.
            EXPECT_LT(contrastRatio(QColor::fromRgb(shown), QColor::fromRgb(c.background)), 5.0);
        }
    }
}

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
    EXPECT_GT(pixelsNear(toggle->grab().toImage(), toggle->iconColor(), 10), 4);
}

} // namespace
} // namespace vok
