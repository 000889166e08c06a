#pragma once

#include <memory>

#include "context/app_context.h"

namespace vok {

// vok's context: the facilities that need no window, on the same preferences file, credential
// store entry and support folder as the window's.
std::unique_ptr<AppContext> makeToolContext();

} // namespace vok
