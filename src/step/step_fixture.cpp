/*
 * Builds STEP test inputs with OpenCASCADE. write_step_boxes makes a coloured XCAF assembly and
 * writes it with the colour-aware writer, while the sphere, cylinder and vertex writers hand one
 * bare shape to write_step_shape and the plain writer. Each writer silences the kernel's printers
 * first and turns a Standard_Failure into a failed Status, so that exception type does not leave
 * these functions.
 */
#include "step/step_fixture.h"

#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Writer.hxx>
#include <Standard_Failure.hxx>
#include <TDocStd_Document.hxx>
#include <Quantity_Color.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax1.hxx>
#include <gp_Trsf.hxx>

namespace vexil {
namespace {

// The writer reports its progress on stdout; the test log does not need it.
void quiet() { Message::DefaultMessenger()->ChangePrinters().Clear(); }

Status write_step_shape(const std::filesystem::path& path, const TopoDS_Shape& shape) {
    quiet();
    try {
        STEPControl_Writer writer;
        writer.Transfer(shape, STEPControl_AsIs);
        // Any status other than IFSelect_RetDone counts as a failed write.
        if (writer.Write(path.string().c_str()) != IFSelect_RetDone) return fail("writing " + path.string());
    } catch (const Standard_Failure& e) {
        return fail("making the STEP fixture", e.GetMessageString());
    }
    return {};
}

}  // namespace

Status write_step_boxes(const std::filesystem::path& path, const std::vector<FixtureBox>& boxes,
                        const FixturePlacement& placement) {
    quiet();
    try {
        Handle(TDocStd_Document) doc = new TDocStd_Document("MDTV-XCAF");
        XCAFApp_Application::GetApplication()->InitDocument(doc);
        Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
        Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(doc->Main());
        gp_Trsf rot, move;
        // Converts degrees to radians, so 90 degrees becomes pi/2.
        rot.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), placement.rot_z_deg * 3.14159265358979323846 / 180.0);
        move.SetTranslation(gp_Vec(placement.offset_mm[0], placement.offset_mm[1], placement.offset_mm[2]));
        // move * rot applies the rotation first, then the offset: with 90 degrees and offset (5,
        // 0, 0), the point (1, 0, 0) lands at (5, 1, 0).
        const TopLoc_Location where(move * rot);

        // An empty top shape that becomes the assembly; each box is then added as a simple part
        // and referenced from it as a component at `where`.
        const TDF_Label assembly = shapes->NewShape();
        for (const FixtureBox& b : boxes) {
            const TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(b.min_mm[0], b.min_mm[1], b.min_mm[2]),
                                                         gp_Pnt(b.max_mm[0], b.max_mm[1], b.max_mm[2]))
                                         .Shape();
            const TDF_Label part = shapes->AddShape(box, false);
            // The colour goes on the part's label as a surface colour, so every placed instance of
            // the part carries it.
            colours->SetColor(part, Quantity_Color(b.rgb[0], b.rgb[1], b.rgb[2], Quantity_TOC_RGB),
                              XCAFDoc_ColorSurf);
            shapes->AddComponent(assembly, part, where);
        }
        // Refreshes the assembly structure after its components were added and before it is
        // transferred.
        shapes->UpdateAssemblies();

        STEPCAFControl_Writer writer;
        // Without colour mode the written file would carry no colours for the reader to split
        // meshes by.
        writer.SetColorMode(true);
        if (!writer.Transfer(doc, STEPControl_AsIs)) return fail("transferring the STEP fixture");
        if (writer.Write(path.string().c_str()) != IFSelect_RetDone) return fail("writing " + path.string());
    } catch (const Standard_Failure& e) {
        return fail("making the STEP fixture", e.GetMessageString());
    }
    return {};
}

Status write_step_sphere(const std::filesystem::path& path, double radius_mm) {
    return write_step_shape(path, BRepPrimAPI_MakeSphere(radius_mm).Shape());
}

Status write_step_cylinder(const std::filesystem::path& path, double radius_mm, double height_mm) {
    return write_step_shape(path, BRepPrimAPI_MakeCylinder(radius_mm, height_mm).Shape());
}

Status write_step_without_solids(const std::filesystem::path& path) {
    // A lone vertex has no solid, so reading this file takes the "the file has no solids" path.
    return write_step_shape(path, BRepBuilderAPI_MakeVertex(gp_Pnt(1, 2, 3)).Vertex());
}

const std::vector<FixtureBox>& two_terminal_part() {
    // Each row is min, max, rgb in millimetres. The terminals span x from 1.0 to 1.2 on each side,
    // giving 2.4 mm end to end, and the body starts at z = 0.05 above them.
    static const std::vector<FixtureBox> part = {
        {{-1.0, -0.6, 0.05}, {1.0, 0.6, 0.9}, {0.02, 0.02, 0.02}},
        {{-1.2, -0.6, 0.0}, {-1.0, 0.6, 0.3}, {0.7, 0.7, 0.7}},
        {{1.0, -0.6, 0.0}, {1.2, 0.6, 0.3}, {0.7, 0.7, 0.7}},
    };
    // Built once on the first call; the returned reference stays valid for the whole run.
    return part;
}

}  // namespace vexil
