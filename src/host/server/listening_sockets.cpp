/*
 * Turns descriptors inherited at process start into a list of sockets paired with the address each
 * listens on, which the kernel is asked for. The environment values are checked first, then each
 * descriptor, and one bad entry fails the whole call. Afterwards the list is the record of
 * ownership: what is taken leaves it, and what remains is closed with the object.
 */
#include "host/server/listening_sockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <QString>

#include "util/errors.h"

namespace vok::host {

namespace {

// A whole decimal number, or none.
std::optional<long> listenVariableNumber(const char* text) {
    // The parse must end exactly at the end of the text: "3x" stops at the x and gives none, as do
    // an empty text and a number too large for long. "-1" passes, so callers check the range
    // themselves.
    const std::string_view digits(text);
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Where descriptor listens for TCP connections; none when it is not a TCP socket that
// listens.
std::optional<boost::asio::ip::tcp::endpoint> handedSocketAddress(int descriptor) {
    int type = 0;
    int accepting = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
        return std::nullopt;
    // The call above wrote the length of its result into size, so it is set again before the next
    // one.
    size = sizeof accepting;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || !accepting)
        return std::nullopt;
    boost::asio::ip::tcp::endpoint address;
    socklen_t length = socklen_t(address.capacity());
    if (::getsockname(descriptor, address.data(), &length) != 0 ||
        (address.data()->sa_family != AF_INET && address.data()->sa_family != AF_INET6))
        return std::nullopt;
    // getsockname has put the real length of the address into length; the endpoint takes it on
    // here.
    address.resize(length);
    return address;
}

} // namespace

ListeningSockets ListeningSockets::inherited() {
    // The values are parsed before the variables are removed, because getenv returns pointers into
    // the environment itself.
    ListeningSockets sockets =
        fromVariables(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), ::getpid());
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return sockets;
}

ListeningSockets ListeningSockets::fromVariables(const char* listenPid, const char* listenFds,
                                                 pid_t self, int first) {
    ListeningSockets sockets;
    if (!listenPid || !listenFds)
        return sockets;
    const std::optional<long> pid = listenVariableNumber(listenPid);
    if (!pid)
        throw Exception(QStringLiteral("LISTEN_PID is not a process ID: \"%1\"")
                            .arg(QString::fromLocal8Bit(listenPid)));
    // Variables meant for another process are no error, and LISTEN_FDS is then not even parsed.
    if (*pid != self)
        return sockets;
    const std::optional<long> count = listenVariableNumber(listenFds);
    if (!count || *count < 0 || *count > 1024)
        throw Exception(QStringLiteral("LISTEN_FDS is not a number of descriptors: \"%1\"")
                            .arg(QString::fromLocal8Bit(listenFds)));
    // With first 3 and a count of 2 this visits descriptors 3 and 4. A throw midway closes those
    // already in sockets.
    for (int descriptor = first; descriptor < first + int(*count); ++descriptor) {
        const std::optional<boost::asio::ip::tcp::endpoint> address =
            handedSocketAddress(descriptor);
        if (!address)
            throw Exception(QStringLiteral("The descriptor %1 that vok-host was started with "
                                           "(LISTEN_FDS) is not a TCP socket that listens")
                                .arg(descriptor));
        // Like any descriptor of the process's own: not for the programs it might start.
        ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
        sockets.m_sockets.push_back({descriptor, *address});
    }
    return sockets;
}

ListeningSockets::~ListeningSockets() {
    // A moved-from object has an empty list, so no descriptor is closed twice.
    for (const Socket& socket : m_sockets)
        ::close(socket.descriptor);
}

std::optional<int> ListeningSockets::take(const boost::asio::ip::tcp::endpoint& address) {
    const auto found = std::find_if(m_sockets.begin(), m_sockets.end(), [&](const Socket& socket) {
        return socket.address == address;
    });
    if (found == m_sockets.end())
        return std::nullopt;
    const int descriptor = found->descriptor;
    // Once off the list, the descriptor is no longer closed by the destructor.
    m_sockets.erase(found);
    return descriptor;
}

} // namespace vok::host
