#pragma once

namespace vok::host {

// The HTTP statuses that the API's answers carry.
inline constexpr int kBadRequest = 400;
inline constexpr int kUnauthorized = 401;
inline constexpr int kTooLarge = 413;
inline constexpr int kServerError = 500;
inline constexpr int kUnavailable = 503;
inline constexpr int kInsufficientStorage = 507;

} // namespace vok::host
