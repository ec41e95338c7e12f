// Reads a STEP file with OpenCASCADE's XCAF translator (so colours survive),
// triangulates every shape with BRepMesh and walks the assembly's leaves with
// their accumulated locations and inherited styles. Each face's triangles go
// to the coloured mesh of its effective colour, in metres.
#include <mutex>
#include <streambuf>

#include <fmt/format.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <RWMesh_FaceIterator.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XCAFPrs_DocumentExplorer.hxx>

#include "util/file.h"
#include "step/step_occt.h"

namespace vexil {
namespace {

constexpr double kMetresPerMm = 0.001;
constexpr double kPi = 3.14159265358979323846;

// The translator keeps its settings in process-wide tables that are filled on
// first use; filling them once up front keeps concurrent readers off a race.
// Its progress and syntax messages go to the kernel's default messenger,
// which prints on stdout: that is vexil's result stream, so they are dropped
// (what went wrong comes back as our own error).
void init_translator() {
    static std::once_flag once;
    std::call_once(once, [] {
        Message::DefaultMessenger()->ChangePrinters().Clear();
        STEPCAFControl_Controller::Init();
    });
}

// An input stream over bytes already in memory, without a second copy.
struct MemoryBuf : std::streambuf {
    MemoryBuf(char* begin, char* end) { setg(begin, begin, end); }
};

// Material name for the n-th distinct colour. STEP colours carry no names
// the translator keeps, so the index is the name.
MeshMaterial material_of(const Quantity_ColorRGBA& c, const MeshModel& model) {
    MeshMaterial m;
    const Quantity_Color& rgb = c.GetRGB();
    m.rgba = {static_cast<float>(rgb.Red()), static_cast<float>(rgb.Green()), static_cast<float>(rgb.Blue()),
              c.Alpha()};
    for (const ColouredMesh& mesh : model.meshes) {
        if (mesh.material.rgba == m.rgba) return mesh.material;
    }
    m.name = fmt::format("mat_{}", model.meshes.size());
    return m;
}

void append_faces(const XCAFPrs_DocumentNode& node, MeshModel& model) {
    for (RWMesh_FaceIterator f(node.RefLabel, node.Location, true, node.Style); f.More(); f.Next()) {
        if (f.IsEmptyMesh()) continue;
        const Quantity_ColorRGBA colour = f.HasFaceColor() ? f.FaceColor() : Quantity_ColorRGBA(Quantity_Color(0.8, 0.8, 0.8, Quantity_TOC_RGB));
        ColouredMesh& mesh = mesh_for(model, material_of(colour, model));
        const uint32_t base = static_cast<uint32_t>(mesh.positions.size() / 3);
        for (int n = f.NodeLower(); n <= f.NodeUpper(); ++n) {
            const gp_Pnt p = f.NodeTransformed(n);
            mesh.positions.push_back(static_cast<float>(p.X() * kMetresPerMm));
            mesh.positions.push_back(static_cast<float>(p.Y() * kMetresPerMm));
            mesh.positions.push_back(static_cast<float>(p.Z() * kMetresPerMm));
        }
        for (int e = f.ElemLower(); e <= f.ElemUpper(); ++e) {
            int a = 0, b = 0, c = 0;
            f.TriangleOriented(e).Get(a, b, c);  // already flipped for reversed faces
            mesh.indices.push_back(base + static_cast<uint32_t>(a - f.NodeLower()));
            mesh.indices.push_back(base + static_cast<uint32_t>(b - f.NodeLower()));
            mesh.indices.push_back(base + static_cast<uint32_t>(c - f.NodeLower()));
        }
    }
}

// The translator of this OpenCASCADE release reads its settings from
// process-wide tables and keeps other shared state while it reads and
// transfers: two reads at once in one process can corrupt the heap (seen as
// "double free or corruption" when `vexil kicad` converted in parallel). So
// one read runs at a time; everything around it still runs in parallel.
std::mutex& translator_lock() {
    static std::mutex lock;
    return lock;
}

Result<MeshModel> translate(std::string& bytes, const std::string& name, const Tessellation& t) {
    init_translator();
    const std::lock_guard<std::mutex> one_at_a_time(translator_lock());
    MemoryBuf buf(bytes.data(), bytes.data() + bytes.size());
    std::istream in(&buf);

    Handle(TDocStd_Document) doc = new TDocStd_Document("MDTV-XCAF");
    XCAFApp_Application::GetApplication()->InitDocument(doc);
    STEPCAFControl_Reader reader;
    reader.SetColorMode(true);
    reader.SetNameMode(true);
    reader.SetLayerMode(false);
    reader.SetPropsMode(false);
    reader.SetGDTMode(false);
    reader.SetSHUOMode(false);
    if (reader.ChangeReader().ReadStream(name.c_str(), in) != IFSelect_RetDone)
        return fail("the STEP translator rejected the file");
    if (!reader.Transfer(doc)) return fail("the STEP translator found no shapes to transfer");

    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    TDF_LabelSequence roots;
    shapes->GetFreeShapes(roots);
    bool any_solid = false;
    for (const TDF_Label& root : roots) {
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(root);
        if (shape.IsNull()) continue;
        if (TopExp_Explorer(shape, TopAbs_SOLID).More()) any_solid = true;
        BRepMesh_IncrementalMesh(shape, t.linear_mm, false, t.angular_deg * kPi / 180.0, false);
    }
    if (!any_solid) return fail("the file has no solids");

    MeshModel model;
    for (XCAFPrs_DocumentExplorer it(doc, roots, XCAFPrs_DocumentExplorerFlags_OnlyLeafNodes); it.More(); it.Next())
        append_faces(it.Current(), model);
    if (triangle_count(model) == 0) return fail("the solids gave no triangles");
    return model;
}

}  // namespace

Result<MeshModel> occt_read_step_model(const std::filesystem::path& path, const Tessellation& t) {
    const std::string what = fmt::format("reading STEP {}", path.string());
    Result<std::string> bytes = read_file(path, kMaxStepBytes);
    if (!bytes) return fail_with(std::move(bytes.error()), what);
    try {
        Result<MeshModel> model = translate(*bytes, path.filename().string(), t);
        if (!model) return fail_with(std::move(model.error()), what);
        return model;
    } catch (const Standard_Failure& e) {
        return fail(what, fmt::format("the STEP translator failed: {}", e.GetMessageString()));
    } catch (const std::exception& e) {
        return fail(what, fmt::format("the STEP translator failed: {}", e.what()));
    }
}

}  // namespace vexil
