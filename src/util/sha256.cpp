// The digest comes from OpenSSL's libcrypto, linked in statically (its
// low-level SHA-256 only: no providers to initialise, no shared library to
// load at start-up). Its context type stays in this file.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "util/sha256.h"

#include <cstring>

#include <openssl/sha.h>

namespace vexil {

static_assert(sizeof(SHA256_CTX) <= 128, "the context must fit the opaque state");

namespace {
SHA256_CTX* ctx(unsigned char* state) { return reinterpret_cast<SHA256_CTX*>(state); }
}  // namespace

Sha256::Sha256() { SHA256_Init(ctx(state_)); }

void Sha256::add(std::string_view bytes) { SHA256_Update(ctx(state_), bytes.data(), bytes.size()); }

std::string Sha256::hex() const {
    SHA256_CTX copy;
    std::memcpy(&copy, state_, sizeof copy);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &copy);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (unsigned char b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.add(bytes);
    return h.hex();
}

}  // namespace vexil
