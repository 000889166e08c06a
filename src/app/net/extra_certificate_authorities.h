#pragma once

#include <optional>

#include <QString>

namespace vok {

// The environment variable that names a PEM file of certificate authorities to trust beside the
// system's: for a publication service whose certificate a private authority issued (a staging
// service, vok-host's own authority).
inline constexpr char kExtraCaFileVariable[] = "VOK_EXTRA_CA_FILE";

// Adds the authorities of that file, when the variable is set, to those every TLS connection
// of the process trusts. Gives what is wrong when the file cannot be read or holds no
// certificate (nothing is changed then).
std::optional<QString> trustExtraCertificateAuthorities();

} // namespace vok
