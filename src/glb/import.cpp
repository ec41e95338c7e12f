// tinygltf behind a value-returning wall.
//
// tinygltf is handed memory we read ourselves (its own file reader indexes an
// empty file's first byte), after the prescreen (nesting depth, images
// removed: stb on hostile bytes is a risk for data we discard anyway), and
// reaches the file system only through the callbacks below. They confine
// external buffers to the model's directory: a relative name that, once
// symbolic links and ".." are resolved, stays beneath that directory and is a
// regular file within the size limit. Anything else (an absolute name, a way
// out such as ../../etc/passwd, a FIFO, a huge file) is refused with a reason
// naming the buffer, before a byte is read, so that the error tells nothing
// about files elsewhere. When loading from memory no file is allowed at all.
// Exceptions (bad_alloc, out_of_range from its internals) are caught here so
// none escapes the module.
#include "glb/import.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "glb/prescreen.h"
#include "util/file.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

struct FsPolicy {
    // The model's directory as tinygltf joins names onto it; nothing when
    // external files are refused.
    std::optional<std::string> base;
    // Bytes all external buffers together may still take.
    uint64_t budget = kMaxGlbBytes;
    // Why the last external file was refused; replaces tinygltf's own
    // "File not found" in the error.
    std::string refusal;
};

bool inside(const fs::path& dir, const fs::path& path) {
    auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return d == dir.end() && p != path.end();
}

// The buffer's name as the document gave it (URI-decoded by tinygltf), or
// nothing when `joined` is tinygltf's second guess, the working directory.
std::optional<std::string> buffer_name(const FsPolicy& policy, const std::string& joined) {
    const std::string& base = *policy.base;
    const std::string prefix = base.ends_with('/') ? base : base + "/";
    if (!joined.starts_with(prefix)) return std::nullopt;
    return joined.substr(prefix.size());
}

// The canonical path of an allowed external file, or the refusal.
Result<fs::path> resolve_external(const FsPolicy& policy, const std::string& name) {
    auto refuse = [&](std::string why) { return fail("external buffer \"" + name + "\": " + why); };
    if (name.empty() || name.find('\0') != std::string::npos) return refuse("not a file name");
    if (name.front() == '/') return refuse("an absolute name; only names inside the model's directory are read");
    std::error_code ec;
    const fs::path dir = fs::canonical(*policy.base, ec);
    if (ec) return refuse(ec.message());
    const fs::path real = fs::canonical(dir / name, ec);
    if (ec) return refuse(ec.message());
    if (!inside(dir, real)) return refuse("outside the model's directory");
    return real;
}

bool file_exists(const std::string& path, void* user) {
    FsPolicy& policy = *static_cast<FsPolicy*>(user);
    if (!policy.base) return false;
    const std::optional<std::string> name = buffer_name(policy, path);
    if (!name) return false;
    Result<fs::path> real = resolve_external(policy, *name);
    if (!real) {
        policy.refusal = real.error().chain[0];
        return false;
    }
    return true;
}

std::string expand_path(const std::string& path, void*) { return path; }

bool read_whole_file(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    FsPolicy& policy = *static_cast<FsPolicy*>(user);
    auto refuse = [&](std::string why) {
        policy.refusal = std::move(why);
        if (err) *err += policy.refusal + "\n";
        return false;
    };
    const std::optional<std::string> name = policy.base ? buffer_name(policy, path) : std::nullopt;
    if (!name) return refuse("external files are not read here: " + path);
    Result<fs::path> real = resolve_external(policy, *name);
    if (!real) return refuse(real.error().chain[0]);
    Result<std::string> bytes = read_file(*real, policy.budget);
    if (!bytes) return refuse("external buffer \"" + *name + "\": " + top_message(bytes.error()));
    policy.budget -= bytes->size();
    out->assign(bytes->begin(), bytes->end());
    return true;
}

bool refuse_write(std::string* err, const std::string&, const std::vector<unsigned char>&,
                  void*) {
    if (err) *err += "writing files is not allowed\n";
    return false;
}

// Keeps the image's metadata and drops its bytes undecoded. The prescreen
// already removes images from the document; this stays so that no path can
// reach stb's decoders.
bool skip_image(tinygltf::Image*, const int, std::string*, std::string*, int, int,
                const unsigned char*, int, void*) {
    return true;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text.empty() ? "the glTF importer failed without a message" : text;
}

}  // namespace

Result<tinygltf::Model> import_gltf(std::string_view bytes, const ImportOptions& options) {
    if (bytes.size() > std::numeric_limits<unsigned int>::max())
        return fail("the file is larger than 4 GiB");
    try {
        Result<std::optional<std::string>> screened = prescreen_gltf(bytes, options.ascii);
        if (!screened) return tl::unexpected(screened.error());
        if (*screened) bytes = **screened;

        FsPolicy policy;
        if (options.base_dir)
            policy.base = options.base_dir->empty() ? std::string(".") : options.base_dir->string();
        tinygltf::TinyGLTF gltf;
        gltf.SetImageLoader(skip_image, nullptr);
        gltf.SetFsCallbacks({file_exists, expand_path, read_whole_file, refuse_write, &policy});

        tinygltf::Model model;
        std::string err, warn;
        const std::string base = policy.base.value_or(std::string());
        bool ok;
        if (options.ascii) {
            ok = gltf.LoadASCIIFromString(&model, &err, &warn, bytes.data(),
                                          static_cast<unsigned int>(bytes.size()), base);
        } else {
            ok = gltf.LoadBinaryFromMemory(&model, &err, &warn,
                                           reinterpret_cast<const unsigned char*>(bytes.data()),
                                           static_cast<unsigned int>(bytes.size()), base);
        }
        if (!ok) return fail(policy.refusal.empty() ? trimmed(err) : policy.refusal);
        return model;
    } catch (const std::exception& e) {
        return fail(std::string("the glTF importer failed: ") + e.what());
    }
}

}  // namespace vexil
