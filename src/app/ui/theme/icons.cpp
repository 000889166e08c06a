/*
 * Turns icon names into QIcon objects that paint a font glyph on demand. The factory functions put
 * a character and an unresolved colour into an icon engine; when painting, the engine asks for the
 * font, resolves the colour, fades it for disabled mode and draws. The font is searched for once,
 * on first need, and a single availability check decides the rest: without the font the engine
 * reports itself null and paints nothing, and callers can use the fallback texts.
 */
#include "ui/theme/icons.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include "ui/theme/theme.h"

namespace vok {

namespace {

constexpr auto kFamily = "Material Icons";

// Where distributions install the font, for a desktop whose font configuration does not list it.
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
    "/usr/local/share/fonts/MaterialIcons-Regular.ttf",
};

bool g_simulateMissing = false;

bool loadFont() {
    if (QFontDatabase::families().contains(QLatin1String(kFamily)))
        return true;
    for (const char* file : kFontFiles) {
        // addApplicationFont gives -1 on failure. The family is looked up again because a file can
        // load and still register under another name.
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0 &&
            QFontDatabase::families().contains(QLatin1String(kFamily)))
            return true;
    }
    return false;
}

bool fontLoaded() {
    // The static keeps the first result, failure included, for the life of the process.
    // QFontDatabase needs the application object, so the first call must come after that exists.
    static const bool loaded = loadFont();
    return loaded;
}

// With a role set, the colour is looked up in the theme on each call. Without one, fixed is
// returned as it is and opacity has no effect.
struct IconColor {
    std::optional<ColorRole> role;
    double opacity = 1.0;
    QColor fixed;

    QColor resolve() const { return role ? Theme::instance().color(*role, opacity) : fixed; }
};

// Paints the glyph at whatever size it is asked for, in the colour of the moment.
class GlyphIconEngine final : public QIconEngine {
public:
    GlyphIconEngine(QChar glyph, IconColor color) : m_glyph(glyph), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // The smaller side makes the glyph fit, so a 24 by 16 rectangle gets a 16 pixel font. The
        // floor of 1 covers empty rectangles, as QFont rejects pixel sizes of 0 or less.
        const auto font = Icons::font(qMax(1, qMin(rect.width(), rect.height())));
        if (!font)
            return;
        QColor color = m_color.resolve();
        // Scales the alpha the colour already has, so a role at opacity 0.5 ends at 0.19 when
        // disabled.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38f);
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setFont(*font);
        painter->setPen(color);
        painter->drawText(rect, Qt::AlignCenter, QString(m_glyph));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        // A new QPixmap has undefined contents, and paint may return without drawing, so it is
        // cleared first.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        // Must be set before the painter opens, so that it works in logical units: size 16 at
        // scale 2 makes a 32 pixel bitmap, still painted through a 16 unit rectangle.
        pixmap.setDevicePixelRatio(scale);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // The copy takes the role, not a resolved colour, so it keeps following the theme too.
    QIconEngine* clone() const override { return new GlyphIconEngine(m_glyph, m_color); }
    QString key() const override { return QStringLiteral("vok-glyph"); }
    bool isNull() override { return !Icons::available(); }

private:
    QChar m_glyph;
    IconColor m_color;
};

} // namespace

QChar Icons::character(Icon glyph) {
    // Without a default case, compilers can warn when a new enumerator has no character here. The
    // return after the switch, the same character as info, serves values outside the enumeration.
    switch (glyph) {
    case Icon::add:
        return QChar(0xe145);
    case Icon::badge:
        return QChar(0xea67);
    case Icon::check:
        return QChar(0xe5ca);
    case Icon::checkCircle:
        return QChar(0xe86c);
    case Icon::close:
        return QChar(0xe5cd);
    case Icon::createNewFolder:
        return QChar(0xe2cc);
    case Icon::deleteIcon:
        return QChar(0xe872);
    case Icon::deleteOutline:
        return QChar(0xe92e);
    case Icon::dragHandle:
        return QChar(0xe25d);
    case Icon::dragIndicator:
        return QChar(0xe945);
    case Icon::error:
        return QChar(0xe000);
    case Icon::folder:
        return QChar(0xe2c7);
    case Icon::folderOpen:
        return QChar(0xe2c8);
    case Icon::history:
        return QChar(0xe889);
    case Icon::info:
        return QChar(0xe88e);
    case Icon::key:
        return QChar(0xe73c);
    case Icon::moreVert:
        return QChar(0xe5d4);
    case Icon::openInNew:
        return QChar(0xe89e);
    case Icon::pauseCircle:
        return QChar(0xe1a2);
    case Icon::playCircle:
        return QChar(0xe1c4);
    case Icon::refresh:
        return QChar(0xe5d5);
    case Icon::settings:
        return QChar(0xe8b8);
    case Icon::stopCircle:
        return QChar(0xef71);
    case Icon::subdirectoryArrowRight:
        return QChar(0xe5da);
    case Icon::terminal:
        return QChar(0xeb8e);
    case Icon::upload:
        return QChar(0xf09b);
    case Icon::visibility:
        return QChar(0xe8f4);
    }
    return QChar(0xe88e);
}

QString Icons::fallbackText(Icon glyph) {
    switch (glyph) {
    case Icon::add:
        return QStringLiteral("+");
    case Icon::check:
    case Icon::checkCircle:
        return QStringLiteral("✓");
    case Icon::close:
        return QStringLiteral("×");
    case Icon::error:
        return QStringLiteral("!");
    case Icon::moreVert:
        return QStringLiteral("⋮");
    case Icon::playCircle:
        return QStringLiteral("▶");
    case Icon::stopCircle:
        return QStringLiteral("■");
    case Icon::pauseCircle:
        return QStringLiteral("❚❚");
    case Icon::refresh:
        return QStringLiteral("↻");
    case Icon::subdirectoryArrowRight:
        return QStringLiteral("↳");
    case Icon::upload:
        return QStringLiteral("↑");
    case Icon::dragHandle:
    case Icon::dragIndicator:
        return QStringLiteral("≡");
    default:
        return {};
    }
}

bool Icons::available() {
    return !g_simulateMissing && fontLoaded();
}

std::optional<QFont> Icons::font(int pixelSize) {
    if (!available())
        return std::nullopt;
    QFont font(QString::fromLatin1(kFamily));
    font.setPixelSize(pixelSize);
    // Stops Qt from taking a character that this font lacks from some other font.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QIcon Icons::icon(Icon glyph, ColorRole role, double opacity) {
    // QIcon takes ownership of the engine.
    return QIcon(new GlyphIconEngine(character(glyph), IconColor{role, opacity, {}}));
}

QIcon Icons::icon(Icon glyph, const QColor& color) {
    return QIcon(new GlyphIconEngine(character(glyph), IconColor{std::nullopt, 1.0, color}));
}

void Icons::simulateMissingFont(bool missing) {
    // The cached load result stays untouched, so passing false restores the icons without another
    // search. Existing icons follow at their next paint, which this call does not trigger.
    g_simulateMissing = missing;
}

} // namespace vok
