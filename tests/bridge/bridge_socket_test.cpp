/*
 * Checks what the user reads when the bridge cannot bind its UDP port. The first two tests feed
 * made-up holders and errors to the hint and the exception, so their texts are compared exactly.
 * The last two open real sockets, where the port number and the holder found vary, and so they
 * check only the fixed pieces of the message.
 */
#include "bridge/bridge_socket.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "transport/error_description.hpp"

namespace talo {
namespace {

using detail::port_taken_hint;
using detail::PortTakenError;
using platform::SocketOwner;

// The common end of the hint, whether or not the program holding the port was identified.
constexpr const char* kAdvice = "，请关闭该程序或换一个桥接转发端口";

TEST(PortTakenHint, NamesTheHolderOnlyWithProgramAndPid) {
    struct Case {
        platform::UdpEndpoint address;
        std::optional<SocketOwner> holder;
        std::string expected;
    };
    // The first two cases have both program and PID and get both named. Leaving out either one, or
    // the whole holder, must give the same "other program" wording, so that half an identity is
    // never shown.
    const Case cases[] = {
        {{"127.0.0.1", 9000},
         SocketOwner{.program = "ZCANPRO.exe", .pid = 1234},
         "；桥接转发端口 127.0.0.1:9000 已被 ZCANPRO.exe（PID "
         "1234）占用，请关闭该程序或换一个桥接转发端口"},
        {{"0.0.0.0", 9100},
         SocketOwner{.program = "python3", .pid = 77},
         "；桥接转发端口 0.0.0.0:9100 已被 python3（PID "
         "77）占用，请关闭该程序或换一个桥接转发端口"},
        {{"127.0.0.1", 9000},
         std::nullopt,
         "；桥接转发端口 127.0.0.1:9000 已被其他程序占用，请关闭该程序或换一个桥接转发端口"},
        {{"127.0.0.1", 9000},
         SocketOwner{.program = "ZCANPRO.exe"},
         "；桥接转发端口 127.0.0.1:9000 已被其他程序占用，请关闭该程序或换一个桥接转发端口"},
        {{"127.0.0.1", 9000},
         SocketOwner{.pid = 1234},
         "；桥接转发端口 127.0.0.1:9000 已被其他程序占用，请关闭该程序或换一个桥接转发端口"},
        {{"127.0.0.1", 9000},
         SocketOwner{},
         "；桥接转发端口 127.0.0.1:9000 已被其他程序占用，请关闭该程序或换一个桥接转发端口"},
    };
    for (const Case& taken : cases) {
        EXPECT_EQ(port_taken_hint(taken.address, taken.holder), taken.expected);
    }
}

TEST(PortTakenError, KeepsTheBindFailureAndAppendsTheHint) {
    const std::system_error failure(std::make_error_code(std::errc::address_in_use), "bind");
    const PortTakenError taken(failure, "；hint");
    // The code has to survive the wrapping, because callers tell a taken port from other failures
    // by it.
    EXPECT_EQ(taken.code(), failure.code());
    EXPECT_EQ(std::string(taken.what()), std::string(failure.what()) + "；hint");

    // Exceptions are copied when put into an exception_ptr, so the extended text must live in the
    // copy too and not fall back to the plain bind message.
    const PortTakenError copy = taken;
    EXPECT_STREQ(copy.what(), taken.what());
    EXPECT_EQ(describe_error(std::make_exception_ptr(copy)),
              "OSError: " + std::string(failure.what()) + "；hint");
}

UdpBridgeConfig config_on(const char* host, int port) {
    UdpBridgeConfig config;
    config.udp_bind_host = host;
    config.udp_bind_port = port;
    return config;
}

TEST(OpenBridgeSocket, TakenPortTellsWhereAndWho) {
    struct Case {
        const char* taken;    // where the other socket is bound
        const char* bind_to;  // the bridge's bind host, on the same port
        const char* written;  // the address as the hint writes it
    };
    // A wildcard bind and a loopback bind on one port collide in both directions. The hint names
    // the address the bridge asked for, not the holder's, and an empty host is written as 0.0.0.0.
    const Case cases[] = {{"127.0.0.1", "127.0.0.1", "127.0.0.1"},
                          {"0.0.0.0", "127.0.0.1", "127.0.0.1"},
                          {"127.0.0.1", "0.0.0.0", "0.0.0.0"},
                          {"0.0.0.0", "", "0.0.0.0"}};
    for (const Case& taken : cases) {
        platform::UdpSocket holder;
        // Port 0 lets the system pick a free port, which is then read back. The holder lives until
        // the end of the loop pass, so the port stays taken during the bridge's attempt.
        holder.bind(taken.taken, 0);
        const int port = holder.local_address().port;
        try {
            detail::open_bridge_socket(config_on(taken.bind_to, port));
            ADD_FAILURE() << "the bind beside " << taken.taken << " succeeded";
        } catch (const PortTakenError& error) {
            EXPECT_TRUE(platform::is_address_in_use(error)) << error.code();
            const std::string text = error.what();
            EXPECT_EQ(text.rfind("bind: ", 0), 0U) << text;
            // Stops before the holder's name, since whether the system reveals it depends on the
            // machine.
            const std::string where = "；桥接转发端口 " + std::string(taken.written) + ":" +
                                      std::to_string(port) + " 已被";
            EXPECT_NE(text.find(where), std::string::npos) << text;
            EXPECT_EQ(text.substr(text.size() - std::string(kAdvice).size()), kAdvice) << text;
        }
    }
}

TEST(OpenBridgeSocket, OtherBindFailuresKeepTheirText) {
    try {
        // 70000 does not fit in a 16-bit port, so the bind must fail for a reason other than a
        // port in use. The error must then arrive without the hint, and a PortTakenError fails the
        // test.
        detail::open_bridge_socket(config_on("127.0.0.1", 70000));
        ADD_FAILURE() << "bound a port past 65535";
    } catch (const PortTakenError& error) {
        ADD_FAILURE() << error.what();
    } catch (const std::system_error& error) {
        EXPECT_FALSE(platform::is_address_in_use(error)) << error.what();
        EXPECT_EQ(std::string(error.what()).find("桥接转发端口"), std::string::npos);
    }
}

}  // namespace
}  // namespace talo
