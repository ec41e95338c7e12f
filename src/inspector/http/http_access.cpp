// The access rules of the inspector server: Host and Origin compared as the
// browser sends them (ASCII case ignored), the method byte for byte.
#include "inspector/http/http_access.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "inspector/http/http_request.h"

namespace vexil {

namespace {

// Folds only ASCII letters, so other bytes must match exactly. std::equal over both ranges returns
// false when the lengths differ.
bool iequal(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The request's one Host value; nothing when it sent none or several.
std::optional<std::string_view> single(const std::vector<std::string_view>& values) {
    if (values.size() != 1) return std::nullopt;
    return values.front();
}

}  // namespace

bool is_loopback_address(std::string_view address) {
    const std::string text(address);
    in_addr v4{};
    // inet_pton returns 1 on success. The address is in network order, so ntohl puts the first
    // octet in the top byte, where it must equal 127.
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // In ::ffff:a.b.c.d, byte 12 holds the first octet a of the embedded IPv4 address.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string_view host_name(std::string_view host_header) {
    // An unclosed bracket returns the whole value. That value then fails both the localhost and
    // the address test.
    if (host_header.starts_with('[')) {
        const size_t close = host_header.find(']');
        return close == std::string_view::npos ? host_header : host_header.substr(1, close - 1);
    }
    const size_t colon = host_header.find(':');
    // Two or more colons: an IPv6 literal without brackets, no port.
    if (colon == std::string_view::npos || host_header.find(':', colon + 1) != std::string_view::npos)
        return host_header;
    return host_header.substr(0, colon);
}

bool is_loopback_host(std::string_view host_header) {
    const std::string_view name = host_name(host_header);
    return iequal(name, "localhost") || is_loopback_address(name);
}

Access check_access(const RequestHead& head, std::string_view action_method, bool loopback_listener) {
    const std::vector<std::string_view> hosts = header_values(head, "host");
    // Several Host values are refused even when each one is loopback. No Host at all passes.
    if (loopback_listener && (hosts.size() > 1 || (hosts.size() == 1 && !is_loopback_host(hosts.front()))))
        return Access::ForeignHost;
    if (action_method.empty()) return Access::Allowed;
    // The method is compared with its case kept, so "post" is not "POST".
    if (head.method != action_method) return Access::WrongMethod;
    const std::vector<std::string_view> origins = header_values(head, "origin");
    if (origins.empty()) return Access::Allowed;
    const std::optional<std::string_view> host = single(hosts);
    if (origins.size() > 1 || !host || !iequal(origins.front(), "http://" + std::string(*host)))
        return Access::ForeignOrigin;
    return Access::Allowed;
}

}  // namespace vexil
