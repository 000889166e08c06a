/*
 * Reads and writes plain text through the application's clipboard, which needs a QGuiApplication
 * to exist.
 */
#include "platform/desktop/gui_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vok {

QString GuiClipboard::text() const { return QGuiApplication::clipboard()->text(); }

void GuiClipboard::setText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

} // namespace vok
