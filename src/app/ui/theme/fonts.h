#pragma once

#include <QFont>

namespace vok {

// The app's type faces beyond the platform's default.
class Fonts {
public:
    // base in a monospace family ("Consolas", then "Menlo", then the system's monospace), at
    // pixelSize when it is above 0.
    static QFont monospace(QFont base, int pixelSize = 0);
};

} // namespace vok
