#include "step/step_scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vexil {
namespace {

// Small limits, so each bound shows on a line or two: at the bound passes,
// one past it fails naming the bound (and the line); parentheses, commas and
// semicolons inside strings and comments do not count. Assembly depth is the
// longest chain of links from a product to what it contains.
TEST(StepScan, NamesTheBoundPassedAndItsLine) {
    const StepTextLimits small{3, 6, 5, 2};
    const auto link = [](int container, int contained) {
        return fmt::format("#{}=NEXT_ASSEMBLY_USAGE_OCCURRENCE('','','',#{},#{},$);\n", 100 + container, container,
                           contained);
    };
    const struct {
        const char* name;
        std::string text;
        std::string error;  // empty: within the bounds
    } cases[] = {
        {"nesting at the bound", "#1=A(((x)));", ""},
        {"nesting past it", "#1=A(\n(((x))));", "parentheses nested deeper than 3 levels (line 2)"},
        {"list at the bound", "#1=A(1,2,3,4,5,6);", ""},
        {"list past it", "#1=A((1,2),\n(1,2,3,4,5,6,7));", "a list of more than 6 elements (line 2)"},
        {"lists side by side", "#1=A((1,2,3),(4,5,6),(7,8,9));", ""},
        {"entities at the bound", "#1=A();#2=A();#3=A();#4=A();#5=A();", ""},
        {"entities past it", "#1=A();\n#2=A();\n#3=A();\n#4=A();\n#5=A();\n#6=A();", "more than 5 entities (line 6)"},
        {"strings", "#1=A('((((,,,,,;;;;;;'')((((');", ""},
        {"comments", "/* ((((( ,,,,,, ;;;;;; */ #1=A(x);", ""},
        {"a quote in a comment", "/* ' */ #1=A(((((x)))));", "parentheses nested deeper than 3 levels (line 1)"},
        {"unbalanced closers", ")))))#1=A(((((x)))));", "parentheses nested deeper than 3 levels (line 1)"},
        {"empty", "", ""},
        {"assemblies at the bound", link(10, 11) + link(11, 12), ""},
        {"assemblies past it", link(12, 13) + link(10, 11) + link(11, 12), "assemblies nested deeper than 2 levels"},
        {"siblings", link(10, 11) + link(10, 12) + link(10, 13) + link(11, 14), ""},
        {"a shared part", link(10, 11) + link(10, 12) + link(11, 13) + link(12, 13), ""},
        {"an assembly in itself", link(10, 11) + link(11, 10), "an assembly contains itself"},
        {"spaced, with commas in strings",
         "#1 = NEXT_ASSEMBLY_USAGE_OCCURRENCE ( 'a,b' , 'c,d' , '' , #10 , #11 , $ ) ;" + link(11, 12) + link(12, 13),
         "assemblies nested deeper than 2 levels"},
        {"other entities' references", "#1=A('','','',#10,#11,$);" + link(11, 12) + link(12, 13), ""},
    };
    for (const auto& c : cases) {
        const Status st = check_step_text(c.text, small);
        if (c.error.empty()) {
            EXPECT_TRUE(st) << c.name << ": " << st.error().chain[0];
        } else {
            ASSERT_FALSE(st) << c.name;
            EXPECT_EQ(st.error().chain, std::vector<std::string>{c.error}) << c.name;
        }
    }
}

}  // namespace
}  // namespace vexil
