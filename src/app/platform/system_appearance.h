#pragma once

#include <functional>
#include <optional>

namespace vok {

// The desktop's light or dark preference.
class SystemAppearance {
public:
    // true: dark; false: light; none: the desktop states no preference or cannot be asked.
    using Callback = std::function<void(std::optional<bool> prefersDark)>;

    virtual ~SystemAppearance() = default;
    // Asks for the preference and reports it, and every later change of it, to onChange.
    virtual void watch(Callback onChange) = 0;
};

} // namespace vok
