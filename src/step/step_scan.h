// A cheap look at a STEP file's text before the kernel's parser is given it.
// That parser recurses once per level of parentheses (200,000 levels
// overflow its stack), takes time quadratic in the length of one list, and
// holds every entity in memory; real parts stay far inside the bounds below,
// so a file beyond one of them is refused with the bound named instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace vexil {

struct StepTextLimits {
    // Parentheses open at once. KiCad's models nest 4 deep.
    uint32_t nesting = 64;
    // Elements of one parenthesised list. KiCad's longest has about 3,100.
    uint64_t list_elements = 50'000;
    // Statements ending in ';' (entities, plus a few in the header). KiCad's
    // largest model (9 MB) has about 160,000; the file size bound allows
    // some tens of times more.
    uint64_t entities = 2'000'000;
    // Assemblies inside assemblies: the kernel walks them recursively (5,000
    // levels overflowed its stack after a minute). KiCad's models have one.
    uint64_t assembly_depth = 64;
};

// Checks the bounds over `text`, skipping quoted strings ('' is a quote
// inside one) and /* comments */. Errors: "parentheses nested deeper than
// {n} levels (line {l})", "a list of more than {n} elements (line {l})",
// "more than {n} entities (line {l})", "assemblies nested deeper than {n}
// levels", "an assembly contains itself".
Status check_step_text(std::string_view text, const StepTextLimits& limits = {});

}  // namespace vexil
