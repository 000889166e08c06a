#pragma once

namespace vok {
inline constexpr const char* kAppTitle = "Vantre Vok 0.0.4";
inline constexpr const char* kBundleIdentifier = "dev.trenno.vok";
inline constexpr int kMinimumWindowWidth = 908;
inline constexpr int kMinimumWindowHeight = 620;
} // namespace vok
