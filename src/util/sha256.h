// SHA-256 of bytes, as 64 lowercase hex digits. The conversion cache names
// its entries by it: a collision-resistant digest means a model file cannot
// be made to pass for another one's cached reading.
#pragma once

#include <string>
#include <string_view>

namespace vexil {

// Feeds pieces in order; `hex` gives the digest of everything fed so far.
class Sha256 {
public:
    Sha256();
    void add(std::string_view bytes);
    std::string hex() const;

private:
    alignas(8) unsigned char state_[128];  // the digest library's context, kept opaque here
};

std::string sha256_hex(std::string_view bytes);

}  // namespace vexil
