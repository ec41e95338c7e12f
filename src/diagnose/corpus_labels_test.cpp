// The product rules against the real-chip corpus's ground truth: which
// models are correct against their footprints, which are defective and
// under which pads the defect shows. A correct model passes in its natural
// pose (orientation 0, or the turn its footprint's model clause gives); a
// defective one does not, and its explanation names exactly the pads
// without a contact.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "diagnose/diagnose.h"
#include "glb/scene.h"
#include "load/chip_dir.h"
#include "run/run.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

// Only Correct and Defective rows carry expectations; an Unclear row is still loaded, run and
// diagnosed but asserts nothing.
enum class Label { Correct, Defective, Unclear };

// One chip's ground truth, keyed by its directory name in the corpus. natural_pose is read only
// for Correct rows, since Defective rows must stay at orientation 0. missing is read only for
// Defective rows and compared as a set, so its order and any repeats do not matter.
struct Labelled {
    const char* chip;
    Label label;
    size_t natural_pose;                 // orientation index KiCad's placement amounts to
    std::vector<const char*> missing;    // defective: pads without a contact
};

// Checked by eye on a picture of each model seen from below, with the
// footprint's front copper outlined. SW_DIP's footprint turns its model a
// quarter turn about Z (orientation 1); BatteryHolder_Keystone_3001's pad 2
// is touched by the coin cell, which the model leaves out.
const Labelled kLabels[] = {
    {"BGA-64_9.0x9.0mm_Layout10x10_P0.8mm", Label::Defective, 0, {"B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9", "C2", "C9", "D2", "D9", "E2", "E9", "F2", "F9", "G2", "G9", "H2", "H9", "J2", "J3", "J4", "J5", "J6", "J7", "J8", "J9"}},
    {"BGA-9_1.6x1.6mm_Layout3x3_P0.5mm", Label::Defective, 0, {"B2"}},
    {"BatteryHolder_Keystone_3001_1x12mm", Label::Unclear, 0, {}},
    {"Bosch_LGA-14_3x2.5mm_P0.5mm", Label::Correct, 0, {}},
    {"Buzzer_12x9.5RM7.6", Label::Correct, 0, {}},
    {"CP_Elec_6.3x5.4", Label::Correct, 0, {}},
    {"CP_Radial_D5.0mm_P2.00mm", Label::Correct, 0, {}},
    {"C_0805_2012Metric", Label::Correct, 0, {}},
    {"Crystal_HC49-4H_Vertical", Label::Correct, 0, {}},
    {"Crystal_SMD_3225-4Pin_3.2x2.5mm", Label::Defective, 0, {"1", "2", "3", "4"}},
    {"DFN-8-1EP_3x2mm_P0.5mm_EP1.36x1.46mm", Label::Correct, 0, {}},
    {"DFN-8_2x2mm_P0.5mm", Label::Correct, 0, {}},
    {"DIP-40_W15.24mm", Label::Correct, 0, {}},
    {"DIP-8_W7.62mm", Label::Correct, 0, {}},
    {"D_DO-41_SOD81_P10.16mm_Horizontal", Label::Correct, 0, {}},
    {"D_SMA", Label::Correct, 0, {}},
    {"D_SOD-123", Label::Correct, 0, {}},
    {"ESP-12E", Label::Correct, 0, {}},
    {"HTSSOP-16-1EP_4.4x5mm_P0.65mm_EP3.4x5mm", Label::Defective, 0, {"17"}},
    {"Infineon_MLPQ-16-14-1EP_4x4mm_P0.5mm", Label::Defective, 0, {"17"}},
    {"JST_GH_BM03B-GHS-TBT_1x03-1MP_P1.25mm_Vertical", Label::Correct, 0, {}},
    {"JST_PH_B4B-PH-K_1x04_P2.00mm_Vertical", Label::Correct, 0, {}},
    {"JST_XH_B3B-XH-A_1x03_P2.50mm_Vertical", Label::Correct, 0, {}},
    {"LED_0805_2012Metric", Label::Correct, 0, {}},
    {"LED_D5.0mm", Label::Correct, 0, {}},
    {"LED_WS2812B_PLCC4_5.0x5.0mm_P3.2mm", Label::Correct, 0, {}},
    {"LQFP-48_7x7mm_P0.5mm", Label::Correct, 0, {}},
    {"L_Bourns_SRR1260", Label::Correct, 0, {}},
    {"MSOP-10_3x3mm_P0.5mm", Label::Correct, 0, {}},
    {"MSOP-12-16_3x4mm_P0.5mm", Label::Correct, 0, {}},
    {"Molex_PicoBlade_53261-0371_1x03-1MP_P1.25mm_Horizontal", Label::Correct, 0, {}},
    {"PinHeader_1x04_P1.27mm_Vertical_SMD_Pin1Left", Label::Correct, 0, {}},
    {"PinHeader_1x04_P2.54mm_Vertical", Label::Correct, 0, {}},
    {"PinHeader_1x04_P2.54mm_Vertical_SMD_Pin1Right", Label::Correct, 0, {}},
    {"PinHeader_1x06_P2.54mm_Vertical_SMD_Pin1Left", Label::Correct, 0, {}},
    {"PinHeader_2x05_P2.54mm_Vertical", Label::Correct, 0, {}},
    {"QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm", Label::Correct, 0, {}},
    {"R_0402_1005Metric", Label::Correct, 0, {}},
    {"R_Axial_DIN0207_L6.3mm_D2.5mm_P10.16mm_Horizontal", Label::Correct, 0, {}},
    {"Relay_SPDT_SANYOU_SRD_Series_Form_C", Label::Correct, 0, {}},
    {"SIP-8_19x3mm_P2.54mm", Label::Correct, 0, {}},
    {"SOIC-8_3.9x4.9mm_P1.27mm", Label::Correct, 0, {}},
    {"SOT-223-3_TabPin2", Label::Correct, 0, {}},
    {"SOT-23", Label::Correct, 0, {}},
    {"SOT-23-5", Label::Correct, 0, {}},
    {"SOT-363_SC-70-6", Label::Correct, 0, {}},
    {"SOT-89-3", Label::Correct, 0, {}},
    {"SSOP-20_4.4x6.5mm_P0.65mm", Label::Correct, 0, {}},
    {"SW_DIP_SPSTx02_Slide_6.7x6.64mm_W8.61mm_P2.54mm_LowProfile", Label::Correct, 1, {}},
    {"SW_PUSH_6mm", Label::Correct, 0, {}},
    {"TO-18-3", Label::Correct, 0, {}},
    {"TO-220-3_Vertical", Label::Correct, 0, {}},
    {"TO-252-2", Label::Correct, 0, {}},
    {"TO-92_Inline", Label::Correct, 0, {}},
    {"TSSOP-14_4.4x5mm_P0.65mm", Label::Correct, 0, {}},
    {"U.FL_Hirose_U.FL-R-SMT-1_Vertical", Label::Correct, 0, {}},
    {"UQFN-10_1.4x1.8mm_P0.4mm", Label::Correct, 0, {}},
    {"USB_C_Receptacle_GCT_USB4105-xx-A_16P_TopMnt_Horizontal", Label::Correct, 0, {}},
    {"USB_Micro-B_Molex_47346-0001", Label::Correct, 0, {}},
};

// Unions the pad ids of every ContactMissing finding into one sorted set and ignores every other
// kind. Two findings naming {"17"} and {"B2"} give {"17", "B2"}. A diagnosis without such a
// finding gives the empty set, which is what a Defective row with no missing pads would need.
std::set<std::string> missing_pads(const Diagnosis& d) {
    std::set<std::string> out;
    for (const Finding& f : d.findings)
        if (f.kind == FindingKind::ContactMissing) out.insert(f.pads.begin(), f.pads.end());
    return out;
}

TEST(CorpusLabels, ProductRulesPassCorrectModelsAndFlagDefects) {
    const auto corpus = testing::corpus_dir();
    // Without a corpus directory there is nothing to check, so the test is skipped rather than
    // passed.
    if (!corpus) GTEST_SKIP() << "no corpus";
    size_t ran = 0;
    for (const Labelled& c : kLabels) {
        const ArtifactPaths paths = artifact_paths(*corpus / c.chip);
        auto scene = load(paths.glb);
        auto pads = load_kicad_mod(paths.kicad_mod);
        // A chip whose model or footprint fails to load is passed over and not counted, so a
        // corpus holding only some of the labelled chips still checks those it has.
        if (!scene || !pads) continue;
        // The trace is opened only after the load succeeds, so each failure below is reported
        // under the chip's name.
        SCOPED_TRACE(c.chip);
        // The pads and parameters come from the product rules' lint input, and the same rules are
        // handed to the run, so the run and the evidence see identical pads.
        const LintInput in = lint_input(*pads, Rules::Product);
        const RunOutput r =
            run_chip(*scene, in.pads, in.params, AssignWeights{}, VerdictTolerances{}, Rules::Product).value();
        // The evidence is gathered with the detection parameters for the pose the run chose, under
        // the same product rules, so each pad's rays are cast where the run judged it.
        const DetectionParams pose = pose_params(in.params, r.rotation, Rules::Product);
        const Diagnosis d =
            diagnose(c.chip, gather_evidence(*scene, in.pads, r, pose), footprint_model_rotate(paths.kicad_mod));
        switch (c.label) {
            case Label::Correct:
                // A correct model must pass in the pose its footprint gives it: orientation 1 for
                // the SW_DIP row and 0 for every other Correct row.
                EXPECT_EQ(r.attempt.verdict, Verdict::Pass);
                EXPECT_EQ(r.attempt.orientation_idx, c.natural_pose);
                break;
            case Label::Defective:
                // A defective model must fail without the run turning it, so the defect is judged
                // where KiCad places the model. Its missing pads must then match the label
                // exactly; for the 9-ball grid, only {"B2"} is accepted, and any extra or absent
                // pad fails.
                EXPECT_NE(r.attempt.verdict, Verdict::Pass);
                EXPECT_EQ(r.attempt.orientation_idx, 0u);
                EXPECT_EQ(missing_pads(d), std::set<std::string>(c.missing.begin(), c.missing.end()));
                break;
            case Label::Unclear: break;
        }
        // Every chip that loaded is counted, Unclear ones included.
        ++ran;
    }
    // When no labelled chip is present in the corpus, the test reports a skip instead of an empty
    // pass.
    if (ran == 0) GTEST_SKIP() << "none of the labelled chips is in the corpus";
}

}  // namespace
}  // namespace vexil
