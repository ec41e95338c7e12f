/*
 * Turns a numeric IPv4 or IPv6 host text and a port into a SocketAddress, trying IPv4 first and
 * setting the family, the port in network order and the matching length.
 */
#include "inspector/http/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace vexil {

std::optional<SocketAddress> socket_address(std::string_view host, uint16_t port) {
    // inet_pton needs a NUL-terminated string, which a string_view need not be.
    const std::string host_z(host);
    SocketAddress a;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage); ::inet_pton(AF_INET, host_z.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.length = sizeof(sockaddr_in);
        return a;
    }
    if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage); ::inet_pton(AF_INET6, host_z.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.length = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

}  // namespace vexil
