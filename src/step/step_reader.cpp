// Reads a STEP file with OpenCASCADE's XCAF translator (so colours survive),
// triangulates every shape with BRepMesh and walks the assembly's leaves with
// their accumulated locations and inherited styles. Each face's triangles go
// to the coloured mesh of its effective colour, in metres.
#include <algorithm>
#include <mutex>
#include <streambuf>

#include <fmt/format.h>

#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <RWMesh_FaceIterator.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XCAFPrs_DocumentExplorer.hxx>

#include "util/file.h"
#include "step/step_occt.h"
#include "step/step_scan.h"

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

// The size of everything placed, before any triangle is made: the cost of
// tessellating at a fixed tolerance grows with the square of the size.
Status check_extent(const TDF_LabelSequence& roots) {
    Bnd_Box box;
    for (const TDF_Label& root : roots) {
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(root);
        if (!shape.IsNull()) BRepBndLib::Add(shape, box, false);
    }
    if (box.IsVoid()) return {};
    if (box.IsOpen()) return fail("the shapes have no finite bounds");
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    const double span = std::max({x1 - x0, y1 - y0, z1 - z0});
    if (!(span <= kMaxModelExtentMm))
        return fail(fmt::format("the shapes span {:.0f} mm, more than the {:.0f} mm a part may measure", span,
                                kMaxModelExtentMm));
    return {};
}

// Triangles on the faces of `shape`, each occurrence counted (an instanced
// solid is written once per place).
uint64_t triangles_on(const TopoDS_Shape& shape) {
    uint64_t n = 0;
    for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(TopoDS::Face(f.Current()), loc);
        if (!tri.IsNull()) n += static_cast<uint64_t>(tri->NbTriangles());
    }
    return n;
}

Status triangle_bound(uint64_t count, uint64_t bound) {
    if (count > bound) return fail(fmt::format("the triangles passed the bound of {}", bound));
    return {};
}

// Triangulates solid by solid, stopping once the bound is passed, then the
// rest of each root (faces outside any solid).
Status triangulate(const TDF_LabelSequence& roots, const Tessellation& t, bool& any_solid) {
    const double angle = t.angular_deg * kPi / 180.0;
    uint64_t count = 0;
    for (const TDF_Label& root : roots) {
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(root);
        if (shape.IsNull()) continue;
        for (TopExp_Explorer s(shape, TopAbs_SOLID); s.More(); s.Next()) {
            any_solid = true;
            BRepMesh_IncrementalMesh(s.Current(), t.linear_mm, false, angle, false);
            count += triangles_on(s.Current());
            if (Status st = triangle_bound(count, t.max_triangles); !st) return st;
        }
        BRepMesh_IncrementalMesh(shape, t.linear_mm, false, angle, false);
    }
    count = 0;
    for (const TDF_Label& root : roots) {
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(root);
        if (!shape.IsNull()) count += triangles_on(shape);
    }
    return triangle_bound(count, t.max_triangles);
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
    if (Status st = check_extent(roots); !st) return tl::unexpected(std::move(st.error()));
    bool any_solid = false;
    if (Status st = triangulate(roots, t, any_solid); !st) return tl::unexpected(std::move(st.error()));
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
    if (Status st = check_step_text(*bytes); !st) return fail_with(std::move(st.error()), what);
    try {
        Result<MeshModel> model = translate(*bytes, path.filename().string(), t);
        if (!model) return fail_with(std::move(model.error()), what);
        return model;
    } catch (const Standard_OutOfMemory&) {
        return fail(what, "the STEP translator ran out of memory");
    } catch (const std::bad_alloc&) {
        return fail(what, "the STEP translator ran out of memory");
    } catch (const Standard_Failure& e) {
        return fail(what, fmt::format("the STEP translator failed: {}", e.GetMessageString()));
    } catch (const std::exception& e) {
        return fail(what, fmt::format("the STEP translator failed: {}", e.what()));
    }
}

}  // namespace vexil
