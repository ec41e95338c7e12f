// tinygltf behind a value-returning wall.
//
// tinygltf is handed memory we read ourselves (its own file reader indexes an
// empty file's first byte), after the prescreen (nesting depth, images
// removed: stb on hostile bytes is a risk for data we discard anyway), and
// reaches the file system only through
// the callbacks below, which accept regular files beside the model and nothing
// when loading from memory. Exceptions (bad_alloc, out_of_range from its
// internals) are caught here so none escapes the module.
#include "glb/import.h"

#include <limits>
#include <system_error>

#include "glb/prescreen.h"
#include "util/file.h"

namespace vexil {
namespace {

struct FsPolicy {
    bool allow_files = false;
};

bool file_exists(const std::string& path, void* user) {
    if (!static_cast<FsPolicy*>(user)->allow_files) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string expand_path(const std::string& path, void*) { return path; }

bool read_whole_file(std::vector<unsigned char>* out, std::string* err,
                     const std::string& path, void* user) {
    if (!file_exists(path, user)) {
        if (err) *err += "not a readable regular file: " + path + "\n";
        return false;
    }
    Result<std::string> bytes = read_file(path);
    if (!bytes) {
        if (err) *err += top_message(bytes.error()) + "\n";
        return false;
    }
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

        FsPolicy policy{options.base_dir.has_value()};
        tinygltf::TinyGLTF gltf;
        gltf.SetImageLoader(skip_image, nullptr);
        gltf.SetFsCallbacks({file_exists, expand_path, read_whole_file, refuse_write, &policy});

        tinygltf::Model model;
        std::string err, warn;
        std::string base = options.base_dir ? options.base_dir->string() : std::string();
        bool ok;
        if (options.ascii) {
            ok = gltf.LoadASCIIFromString(&model, &err, &warn, bytes.data(),
                                          static_cast<unsigned int>(bytes.size()), base);
        } else {
            ok = gltf.LoadBinaryFromMemory(&model, &err, &warn,
                                           reinterpret_cast<const unsigned char*>(bytes.data()),
                                           static_cast<unsigned int>(bytes.size()), base);
        }
        if (!ok) return fail(trimmed(err));
        return model;
    } catch (const std::exception& e) {
        return fail(std::string("the glTF importer failed: ") + e.what());
    }
}

}  // namespace vexil
