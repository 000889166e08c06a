#pragma once

#include <chrono>

#include <QString>

namespace vok {

// "<n> B" below 1024, "<n/1024 with one decimal> KB" up to 1,048,575, then MB with one decimal.
QString formatBytes(qint64 bytes);

// "<ms>ms" below one second, "<s with one decimal>s" below 60 whole seconds, else "<m>m <s>s".
QString formatDuration(std::chrono::milliseconds duration);

// "1 file", "3 files": count and the noun in the number it needs.
QString formatCount(qint64 count, const QString& one, const QString& many);

// A bundle size as the launch log gives it: kilobytes with two decimals, no unit.
QString formatKilobytes(qint64 bytes);

} // namespace vok
