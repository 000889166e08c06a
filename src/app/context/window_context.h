#pragma once

#include <memory>

#include <QWidget>

#include "context/app_context.h"

namespace vok {

// The window's context: every facility of the desktop, the window manager on window.
std::unique_ptr<AppContext> makeWindowContext(QWidget* window);

} // namespace vok
