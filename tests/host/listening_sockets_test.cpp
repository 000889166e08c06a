#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/server/listening_sockets.h"
#include "util/errors.h"

namespace vok::host {
namespace {

using boost::asio::ip::tcp;

// Descriptors as a socket unit hands them over: consecutive, from a number of the test's choice
// that nothing else in the test process uses.
constexpr int kHandedFirst = 700;

bool handedDescriptorOpen(int descriptor) {
    return ::fcntl(descriptor, F_GETFD) != -1;
}

// A socket of type on a free loopback port, listening when listens, moved to descriptor.
tcp::endpoint handedSocket(int descriptor, int type = SOCK_STREAM, bool listens = true) {
    EXPECT_FALSE(handedDescriptorOpen(descriptor));
    const int made = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(made, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (listens)
        EXPECT_EQ(::listen(made, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(made, reinterpret_cast<sockaddr*>(&address), &length);
    ::dup2(made, descriptor);
    ::close(made);
    return {boost::asio::ip::address_v4::loopback(), ntohs(address.sin_port)};
}

void closeHanded(int count) {
    for (int descriptor = kHandedFirst; descriptor < kHandedFirst + count; ++descriptor)
        ::close(descriptor);
}

TEST(ListeningSocketsTest, SocketsAreTakenByTheAddressTheyListenOn) {
    const tcp::endpoint sites = handedSocket(kHandedFirst);
    const tcp::endpoint api = handedSocket(kHandedFirst + 1);
    const std::string self = std::to_string(::getpid());
    {
        ListeningSockets handed =
            ListeningSockets::fromVariables(self.c_str(), "2", ::getpid(), kHandedFirst);
        ASSERT_EQ(handed.untaken().size(), 2u);
        // Not for the programs that the process starts.
        EXPECT_TRUE(::fcntl(kHandedFirst, F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(handed.take(tcp::endpoint(api.address(), 1)), std::nullopt);
        EXPECT_EQ(handed.take(api), kHandedFirst + 1);
        EXPECT_EQ(handed.take(api), std::nullopt);
        ASSERT_EQ(handed.untaken().size(), 1u);
        EXPECT_EQ(handed.untaken().front().address, sites);
    }
    // The socket not taken is closed with the set, the one taken is the taker's.
    EXPECT_FALSE(handedDescriptorOpen(kHandedFirst));
    EXPECT_TRUE(handedDescriptorOpen(kHandedFirst + 1));
    closeHanded(2);
}

TEST(ListeningSocketsTest, VariablesForAnotherProcessOrNoneHandNothingOver) {
    handedSocket(kHandedFirst);
    const std::string other = std::to_string(::getpid() + 1);
    const std::string self = std::to_string(::getpid());
    struct Case {
        const char* pid;
        const char* count;
    };
    // A process started with these variables from one that was meant to take the sockets.
    const Case cases[] = {
        {other.c_str(), "1"}, {nullptr, "1"}, {self.c_str(), nullptr}, {self.c_str(), "0"}};
    for (const Case& c : cases) {
        EXPECT_TRUE(ListeningSockets::fromVariables(c.pid, c.count, ::getpid(), kHandedFirst)
                        .untaken()
                        .empty())
            << (c.pid ? c.pid : "no LISTEN_PID") << " " << (c.count ? c.count : "no LISTEN_FDS");
        EXPECT_TRUE(handedDescriptorOpen(kHandedFirst));
    }
    closeHanded(1);
}

TEST(ListeningSocketsTest, MalformedVariablesOrDescriptorsStopTheStart) {
    const std::string self = std::to_string(::getpid());
    struct Case {
        const char* pid;
        const char* count;
    };
    const Case malformed[] = {{"", "1"},
                              {"12x", "1"},
                              {self.c_str(), ""},
                              {self.c_str(), "-1"},
                              {self.c_str(), "1 "},
                              {self.c_str(), "two"},
                              {self.c_str(), "99999999999999999999"}};
    for (const Case& c : malformed)
        EXPECT_THROW(ListeningSockets::fromVariables(c.pid, c.count, ::getpid(), kHandedFirst),
                     Exception)
            << c.pid << " / " << c.count;

    // What is no TCP socket that listens: nothing open, a socket that does not listen, a UDP
    // socket, a pipe. The socket before it is closed as the start fails.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const std::vector<std::function<void(int)>> notListening = {
        [](int) {},
        [](int descriptor) { handedSocket(descriptor, SOCK_STREAM, false); },
        [](int descriptor) { handedSocket(descriptor, SOCK_DGRAM, false); },
        [&](int descriptor) { ::dup2(pipeEnds[0], descriptor); },
    };
    for (std::size_t i = 0; i < notListening.size(); ++i) {
        handedSocket(kHandedFirst);
        notListening[i](kHandedFirst + 1);
        try {
            ListeningSockets::fromVariables(self.c_str(), "2", ::getpid(), kHandedFirst);
            ADD_FAILURE() << "case " << i << " was taken";
        } catch (const Exception& error) {
            EXPECT_TRUE(error.message().contains(QString::number(kHandedFirst + 1)))
                << error.message().toStdString();
        }
        EXPECT_FALSE(handedDescriptorOpen(kHandedFirst)) << i;
        closeHanded(2);
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
} // namespace vok::host
