#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace vok::host {

// Listening sockets that the process was started with, handed over the way systemd's socket
// units (and systemd-socket-activate) do: LISTEN_FDS descriptors from 3 on, for the process
// that LISTEN_PID names. Such a socket stays open while one vok-host ends and the next one
// starts, and connections made meanwhile wait in its queue for the next one instead of being
// refused.
class ListeningSockets {
public:
    struct Socket {
        int descriptor = -1;
        boost::asio::ip::tcp::endpoint address; // where it listens
    };

    static constexpr int kFirstDescriptor = 3;

    // The sockets handed to this process. The variables are removed from the environment, so
    // that no process started from this one takes the sockets for its own. None without the
    // variables, or when they were meant for another process. Call it before threads start.
    // Throws Exception for variables that are malformed or a descriptor that is not a TCP
    // socket listening for connections.
    static ListeningSockets inherited();
    // The same from the values of LISTEN_PID and LISTEN_FDS (null when unset) for the process
    // self, with the descriptors from first on.
    static ListeningSockets fromVariables(const char* listenPid, const char* listenFds, pid_t self,
                                          int first = kFirstDescriptor);

    ListeningSockets() = default;
    // Closes the sockets that were not taken.
    ~ListeningSockets();
    ListeningSockets(ListeningSockets&& other) noexcept = default;
    ListeningSockets& operator=(ListeningSockets&&) = delete;
    ListeningSockets(const ListeningSockets&) = delete;
    ListeningSockets& operator=(const ListeningSockets&) = delete;

    // The descriptor of the socket that listens on address, now the caller's to keep; none when
    // no socket listens there.
    std::optional<int> take(const boost::asio::ip::tcp::endpoint& address);
    // The sockets that no one took.
    const std::vector<Socket>& untaken() const { return m_sockets; }

private:
    std::vector<Socket> m_sockets;
};

} // namespace vok::host
