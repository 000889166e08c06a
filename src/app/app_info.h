#pragma once

namespace vok {
inline constexpr const char* kAppTitle = "Vantre Vok 0.0.4";
inline constexpr const char* kBundleIdentifier = "dev.trenno.vok";
// Where QSettings and QStandardPaths keep the app's files: shared by the window and `vok`.
inline constexpr const char* kOrganizationName = "dev.trenno";
inline constexpr const char* kApplicationName = "vok";
inline constexpr int kMinimumWindowWidth = 908;
inline constexpr int kMinimumWindowHeight = 620;
} // namespace vok
