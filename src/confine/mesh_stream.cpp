// The model stream between a reading child and its parent. The writer hands
// the arrays over as they are (no second copy of a large model); the reader
// trusts nothing: every count is checked against the bytes left before
// anything is allocated, indices against their positions, and the stream
// must end with its end record and nothing after it.
#include <cstring>

#include <fmt/format.h>

#include "confine/confine.h"

namespace vexil {
namespace {

// Every stream begins with these bytes; the decoder refuses anything else, reporting "empty" only
// when there are no bytes at all.
constexpr std::string_view kMagic = "VXMESH1\n";
// Each record opens with one of these kind bytes, written and read as a single char.
constexpr char kMeshRecord = 'M';
constexpr char kErrorRecord = 'E';
constexpr char kEndRecord = 'Z';

// Once a write fails, `ok` stays false and every later call writes nothing, so the caller checks
// `ok` once at the end. It holds the callback by reference, so it must not outlive it.
struct Writer {
    const std::function<bool(const void*, size_t)>& write;
    bool ok = true;

    void bytes(const void* p, size_t n) {
        // Zero-length pieces, such as an empty name or an empty array, never reach the callback.
        if (ok && n > 0) ok = write(p, n);
    }
    template <class T>
    void value(T v) {
        // Raw bytes in host layout; the reader takes the same sizeof, so both ends must share type
        // sizes and byte order.
        bytes(&v, sizeof v);
    }
    void text(const std::string& s) {
        value(static_cast<uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
};

// A cursor `at` that never passes in.size(), so left() cannot wrap. Each take consumes exactly n
// bytes or nothing.
struct Reader {
    std::string_view in;
    size_t at = 0;

    size_t left() const { return in.size() - at; }
    bool take(void* p, size_t n) {
        if (n > left()) return false;
        std::memcpy(p, in.data() + at, n);
        at += n;
        return true;
    }
    template <class T>
    bool value(T& v) {
        return take(&v, sizeof v);
    }
    bool text(std::string& s) {
        uint32_t n = 0;
        // The claimed length is checked against what remains: with 10 bytes left, a prefix of 20
        // is refused.
        if (!value(n) || n > left()) return false;
        s.assign(in.substr(at, n));
        at += n;
        return true;
    }
    // An array of `count` elements of T, refused before allocating when the
    // stream cannot hold that many.
    template <class T>
    bool array(std::vector<T>& v) {
        uint64_t count = 0;
        // Dividing the bytes left rather than multiplying the count keeps the check free of
        // overflow: with 100 bytes left and 4-byte floats, 25 elements pass and 26 are refused
        // before resize allocates.
        if (!value(count) || count > left() / sizeof(T)) return false;
        v.resize(count);
        return take(v.data(), count * sizeof(T));
    }
};

// Fields are read in the order write_mesh_stream emits them: name, colour bytes, positions,
// indices.
Result<ColouredMesh> read_mesh(Reader& r) {
    ColouredMesh m;
    if (!r.text(m.material.name) || !r.take(m.material.rgba.data(), sizeof m.material.rgba) ||
        !r.array(m.positions) || !r.array(m.indices))
        return fail("truncated");
    if (m.positions.size() % 3 != 0) return fail("a position count that is not a multiple of 3");
    if (m.indices.size() % 3 != 0) return fail("an index count that is not a multiple of 3");
    const uint64_t vertices = m.positions.size() / 3;
    // Each index must name an existing vertex: 6 floats make 2 vertices, so index 2 is refused.
    for (uint32_t i : m.indices)
        if (i >= vertices) return fail(fmt::format("index {} out of range ({} positions)", i, vertices));
    return m;
}

}  // namespace

// Writes the magic, then one mesh record per mesh or one error record per message in the chain,
// then the end record. It returns false when any write failed; nothing is written after the first
// failure.
bool write_mesh_stream(const Result<MeshModel>& model, const std::function<bool(const void*, size_t)>& write) {
    Writer w{write};
    w.bytes(kMagic.data(), kMagic.size());
    if (model) {
        for (const ColouredMesh& m : model->meshes) {
            w.value(kMeshRecord);
            w.text(m.material.name);
            w.bytes(m.material.rgba.data(), sizeof m.material.rgba);
            w.value(static_cast<uint64_t>(m.positions.size()));
            // The element count goes first and the bytes follow, so the reader can check the count
            // before allocating.
            w.bytes(m.positions.data(), m.positions.size() * sizeof(float));
            w.value(static_cast<uint64_t>(m.indices.size()));
            w.bytes(m.indices.data(), m.indices.size() * sizeof(uint32_t));
        }
    } else {
        for (const std::string& message : model.error().chain) {
            w.value(kErrorRecord);
            w.text(message);
        }
    }
    w.value(kEndRecord);
    return w.ok;
}

std::string encode_mesh_stream(const Result<MeshModel>& model) {
    std::string out;
    // Appending never fails, so the returned flag is always true and is not needed here.
    write_mesh_stream(model, [&out](const void* p, size_t n) {
        out.append(static_cast<const char*>(p), n);
        return true;
    });
    return out;
}

// The outer result fails on a malformed stream; the inner one carries the model or the error chain
// the writer sent. Magic followed directly by the end record decodes as a model with no meshes.
Result<Result<MeshModel>> decode_mesh_stream(std::string_view bytes) {
    if (!bytes.starts_with(kMagic)) return fail(bytes.empty() ? "empty" : "bad header");
    Reader r{bytes, kMagic.size()};
    MeshModel model;
    Error error;
    for (;;) {
        char kind = 0;
        if (!r.value(kind)) return fail("truncated");
        if (kind == kEndRecord) break;
        if (kind == kMeshRecord) {
            Result<ColouredMesh> m = read_mesh(r);
            if (!m) return tl::unexpected(std::move(m.error()));
            model.meshes.push_back(std::move(*m));
        } else if (kind == kErrorRecord) {
            // A new chain entry is added first and the text is read into it.
            if (!r.text(error.chain.emplace_back())) return fail("truncated");
        } else {
            return fail(fmt::format("unknown record {:#04x}", static_cast<unsigned char>(kind)));
        }
    }
    // The end record must be the last byte.
    if (r.left() != 0) return fail(fmt::format("{} bytes after the end", r.left()));
    // A writer sends only mesh records or only error records, so a mix is refused.
    if (!error.chain.empty() && !model.meshes.empty()) return fail("both a model and an error");
    if (!error.chain.empty()) return Result<MeshModel>(tl::unexpected(std::move(error)));
    return Result<MeshModel>(std::move(model));
}

}  // namespace vexil
