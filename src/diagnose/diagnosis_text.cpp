// The diagnosis as printed lines and as vexil-diagnosis.json.
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diagnose/diagnose.h"
#include "util/file.h"
#include "util/json_text.h"
#include "util/terminal_text.h"

namespace vexil {

namespace {

using ojson = nlohmann::ordered_json;

// An id split into its text and its trailing number ("C12" -> "C", 12);
// no number when it does not end in digits (or they are too many to count).
struct SplitId {
    std::string prefix;
    std::optional<unsigned long> number;
};

// Digits are counted back from the end, so "U0010" splits into "U" and 10, and an id with no
// trailing digits keeps its whole text as the prefix.
SplitId split_id(const std::string& id) {
    size_t i = id.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(id[i - 1]))) --i;
    SplitId s{id.substr(0, i), std::nullopt};
    // Only at most nine digits are parsed, which keeps the number within what std::stoul can hold.
    if (i < id.size() && id.size() - i <= 9) s.number = std::stoul(id.substr(i));
    return s;
}

// An empty id is shown as a pair of quotes so it still appears as an entry in the list.
std::string shown(const std::string& id) { return id.empty() ? "\"\"" : id; }

// The JSON rows follow r.m in row-major order: row 1, column 2 reads m[5].
ojson rotation_json(const R3& r) {
    ojson m = ojson::array();
    for (int row = 0; row < 3; ++row) {
        ojson line = ojson::array();
        for (int col = 0; col < 3; ++col) line.push_back(double(r.m[size_t(row * 3 + col)]));
        m.push_back(line);
    }
    return m;
}

// ordered_json keeps keys in the order they are written: kind, pads and detail first, then the
// finding's own numbers and texts.
ojson finding_json(const Finding& f) {
    ojson j;
    j["kind"] = finding_kind_name(f.kind);
    j["pads"] = f.pads;
    j["detail"] = f.detail;
    for (const FindingNumber& n : f.numbers) j[n.key] = n.value;
    for (const FindingText& t : f.texts) j[t.key] = t.value;
    if (f.matrix) j["matrix3x3"] = rotation_json(*f.matrix);
    if (!f.items.empty()) {
        // Extra-contact findings list boxes keyed by box id; every other kind lists pad evidence
        // keyed by pad id.
        const char* key = f.kind == FindingKind::ExtraContact ? "boxes" : "evidence";
        ojson items = ojson::array();
        for (const FindingItem& it : f.items) {
            ojson o;
            o[f.kind == FindingKind::ExtraContact ? "box" : "pad"] = it.id;
            for (const FindingNumber& n : it.numbers) o[n.key] = n.value;
            for (const FindingText& t : it.texts) o[t.key] = t.value;
            items.push_back(std::move(o));
        }
        j[key] = std::move(items);
    }
    return j;
}

}  // namespace

// Walks the ids in the given order and collapses runs of three or more ids that share a prefix and
// have consecutive numbers into "first–last". For example, 1, 2, 3, 5, 6 gives "1–3, 5, 6",
// because a run of two stays as separate entries. At most `limit` entries are joined, followed by
// "…" when more remain.
std::string compact_pad_list(const std::vector<std::string>& ids, size_t limit) {
    std::vector<std::string> entries;
    size_t i = 0;
    while (i < ids.size()) {
        const SplitId first = split_id(ids[i]);
        size_t j = i + 1;
        unsigned long last = first.number.value_or(0);
        // An id without a number never starts a run, so it is always listed alone.
        while (first.number && j < ids.size()) {
            const SplitId next = split_id(ids[j]);
            if (next.prefix != first.prefix || !next.number || *next.number != last + 1) break;
            last = *next.number;
            ++j;
        }
        const size_t run = j - i;
        if (run >= 3) {
            entries.push_back(shown(ids[i]) + "–" + shown(ids[j - 1]));
        } else {
            for (size_t k = i; k < j; ++k) entries.push_back(shown(ids[k]));
        }
        i = j;
        // Pads sharing an id (an exposed pad drawn in pieces) are named once.
        while (i < ids.size() && ids[i] == ids[i - 1]) ++i;
    }
    std::string out;
    for (size_t k = 0; k < entries.size() && k < limit; ++k) out += (k ? ", " : "") + entries[k];
    if (entries.size() > limit) out += ", …";
    return out;
}

std::string explain_lines(const Diagnosis& d) {
    std::string out;
    // With no findings, the summary is the only line printed.
    if (d.findings.empty()) return fmt::format("    {}\n", terminal_safe(d.summary));
    for (const Finding& f : d.findings) {
        out += fmt::format("    {}\n", terminal_safe(f.headline));
        // Only texts keyed "kicad_rotate" add a line, giving the model rotation to put in the
        // footprint.
        for (const FindingText& t : f.texts)
            if (t.key == "kicad_rotate")
                out += fmt::format("      footprint fix: (model ... {})\n", terminal_safe(t.value));
    }
    return out;
}

std::string diagnosis_json(const Diagnosis& d) {
    ojson j;
    j["mpn"] = d.mpn;
    j["verdict"] = verdict_json(d.verdict);
    j["orientation_idx"] = d.orientation_idx;
    j["summary"] = d.summary;
    ojson findings = ojson::array();
    for (const Finding& f : d.findings) findings.push_back(finding_json(f));
    j["findings"] = std::move(findings);
    return json_text(j, 2);
}

// Serialises the diagnosis through diagnosis_json, passes the text and the caller's durability to
// write_file_atomic, and returns that call's Status.
Status write_diagnosis_json(const std::filesystem::path& path, const Diagnosis& d, Durability durability) {
    return write_file_atomic(path, diagnosis_json(d), durability);
}

}  // namespace vexil
