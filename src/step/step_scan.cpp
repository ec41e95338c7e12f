// One pass over the bytes with a small state machine: outside or inside a
// string or a comment, the current depth, and one element counter per open
// list (the counters live in a fixed array, since the depth is bounded).
// The same pass notes each assembly link (NEXT_ASSEMBLY_USAGE_OCCURRENCE:
// its 4th argument is the containing product, its 5th the contained one);
// the longest chain of links is then found by a depth-first walk that keeps
// its own stack, since the chain may be as long as the file allows.
#include "step/step_scan.h"

#include <cctype>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vexil {
namespace {

constexpr std::string_view kAssemblyLink = "NEXT_ASSEMBLY_USAGE_OCCURRENCE";

using Links = std::unordered_map<uint64_t, std::vector<uint64_t>>;  // container -> contained

// The entity reference "#<digits>" starting at text[i], or nothing.
std::optional<uint64_t> reference_at(std::string_view text, size_t i) {
    if (text[i] != '#') return std::nullopt;
    uint64_t id = 0;
    size_t k = i + 1;
    for (; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])) && k < i + 19; ++k)
        id = id * 10 + static_cast<uint64_t>(text[k] - '0');
    if (k == i + 1) return std::nullopt;
    return id;
}

// The keyword just before position `open` (an opening parenthesis).
std::string_view keyword_before(std::string_view text, size_t open) {
    size_t end = open;
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_')) --begin;
    return text.substr(begin, end - begin);
}

// The number of links on the longest chain, or nothing when a product
// contains itself.
std::optional<uint64_t> longest_chain(const Links& links) {
    enum class Mark { Open, Done };
    std::unordered_map<uint64_t, std::pair<Mark, uint64_t>> seen;  // product -> mark, chain below it
    uint64_t longest = 0;
    for (const auto& [root, unused] : links) {
        if (seen.contains(root)) continue;
        std::vector<std::pair<uint64_t, size_t>> stack{{root, 0}};  // product, next child to visit
        seen[root] = {Mark::Open, 0};
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const auto it = links.find(node);
            if (it != links.end() && next < it->second.size()) {
                const uint64_t child = it->second[next++];
                const auto s = seen.find(child);
                if (s == seen.end()) {
                    seen[child] = {Mark::Open, 0};
                    stack.push_back({child, 0});
                } else if (s->second.first == Mark::Open) {
                    return std::nullopt;
                }
                continue;
            }
            uint64_t below = 0;
            if (it != links.end())
                for (uint64_t child : it->second) below = std::max(below, seen[child].second + 1);
            seen[node] = {Mark::Done, below};
            longest = std::max(longest, below);
            stack.pop_back();
        }
    }
    return longest;
}

}  // namespace

Status check_step_text(std::string_view text, const StepTextLimits& limits) {
    enum class In { Text, String, Comment } in = In::Text;
    std::vector<uint64_t> elements(limits.nesting + 1, 0);  // commas seen, per open list
    uint32_t depth = 0;
    uint64_t entities = 0, line = 1;
    bool in_link = false;  // inside the arguments of an assembly link
    std::optional<uint64_t> container;
    Links links;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (in == In::String) {
            if (c == '\'') in = In::Text;  // '' closes and reopens: still a string
            continue;
        }
        if (in == In::Comment) {
            if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') in = In::Text, ++i;
            continue;
        }
        switch (c) {
            case '\'': in = In::String; break;
            case '/':
                if (i + 1 < text.size() && text[i + 1] == '*') in = In::Comment, ++i;
                break;
            case '(':
                if (depth == limits.nesting)
                    return fail(fmt::format("parentheses nested deeper than {} levels (line {})", limits.nesting, line));
                if (depth == 0) in_link = keyword_before(text, i) == kAssemblyLink, container.reset();
                elements[++depth] = 0;
                break;
            case ')':
                if (depth > 0) --depth;
                if (depth == 0) in_link = false;
                break;
            case ',':
                if (depth > 0 && ++elements[depth] >= limits.list_elements)
                    return fail(fmt::format("a list of more than {} elements (line {})", limits.list_elements, line));
                break;
            case ';':
                if (depth == 0 && ++entities > limits.entities)
                    return fail(fmt::format("more than {} entities (line {})", limits.entities, line));
                break;
            case '#':
                if (in_link && depth == 1 && elements[1] == 3) container = reference_at(text, i);
                if (in_link && depth == 1 && elements[1] == 4 && container)
                    if (const auto contained = reference_at(text, i)) links[*container].push_back(*contained);
                break;
            default: break;
        }
    }
    const std::optional<uint64_t> chain = longest_chain(links);
    if (!chain) return fail("an assembly contains itself");
    if (*chain > limits.assembly_depth)
        return fail(fmt::format("assemblies nested deeper than {} levels", limits.assembly_depth));
    return {};
}

}  // namespace vexil
