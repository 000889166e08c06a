#pragma once

#include <QPlainTextEdit>
#include <QPoint>
#include <QString>

#include "platform/web_browser.h"

namespace vok {

// The text area of the terminal view: read-only, selectable, with the standard context menu,
// and links that open on a click and show the hand pointer.
class TerminalTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    // browser: where a clicked link opens.
    explicit TerminalTextView(WebBrowser browser, QWidget* parent = nullptr);

    // The address of the link drawn at a point of the viewport, or empty.
    QString linkAt(const QPoint& position) const;

signals:
    // The user is about to select or copy all of it: every line must be in.
    void wholeTextWanted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    WebBrowser m_browser;
    QString m_pressedLink;
    QPoint m_pressPosition;
};

} // namespace vok
