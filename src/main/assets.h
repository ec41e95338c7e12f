// Text files compiled into the program: the inspector page and the skill
// document, both written out by `vexil install`. The bytes come from
// web/inspector.html and SKILL.md at build time (see web/embed_assets.cmake).
#pragma once

#include <string_view>

namespace vexil {

// web/inspector.html, byte for byte.
std::string_view inspector_html();

// SKILL.md at the top of the source tree, byte for byte.
std::string_view skill_md();

}  // namespace vexil
