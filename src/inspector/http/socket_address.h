// Socket addresses from the text the user or a test gives: the server binds
// one, the test client connects to one.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexil {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;  // of the sockaddr_in or sockaddr_in6 inside

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int family() const { return storage.ss_family; }
};

// An IPv4 literal, else an IPv6 literal, with the port; nothing when `host`
// is neither (host names are not looked up).
std::optional<SocketAddress> socket_address(std::string_view host, uint16_t port);

}  // namespace vexil
