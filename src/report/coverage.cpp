#include "report/coverage.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json_text.h"
#include "util/markup.h"
#include "util/utf8.h"

namespace vexil {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

// Text for the page: names come from directory listings and notes from error
// texts, and a byte that is not UTF-8 would make the page invalid. Bad bytes
// are replaced the way the JSON writer replaces them.
std::string page_text(const std::string& text) { return html_escape(utf8_lossy(text)); }

}  // namespace

std::string coverage_json_head(const CoverageMatrix& m) {
    nlohmann::ordered_json doc;
    doc["generated_at"] = m.generated_at;
    doc["total"] = m.total;
    doc["pass"] = m.pass;
    doc["warn"] = m.warn;
    doc["refuse"] = m.refuse;
    doc["unmatched"] = m.unmatched;
    doc["rows"] = nlohmann::ordered_json::array();
    // The document as the writer lays it out with no rows, cut before the
    // empty array: rows and tail below continue it exactly as a whole
    // document would be written.
    std::string text = json_text(doc, 2);
    return text.substr(0, text.rfind("[]"));
}

std::string coverage_json_row(const CoverageRow& r, size_t index) {
    nlohmann::ordered_json row;
    row["mpn"] = r.mpn;
    row["structural_type"] = optional_text(r.structural_type);
    row["verdict"] = verdict_json(r.verdict);
    row["fp_pad_count"] = r.fp_pad_count;
    row["detected_count"] = r.detected_count;
    row["inside_pass_count"] = r.inside_pass_count;
    row["orientation_idx"] = r.orientation_idx;
    row["note"] = optional_text(r.note);
    // Names come from directory listings and notes from error texts: neither is
    // guaranteed UTF-8, and a bad byte must not abort the sweep. A row sits two
    // levels deep; JSON strings hold no raw line breaks, so indenting every
    // line is safe.
    const std::string text = json_text(row, 2);
    std::string out = index == 0 ? "[\n" : ",\n";
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        out += "    ";
        out.append(text, start, end - start);
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

std::string coverage_json_tail(size_t row_count) { return row_count == 0 ? "[]\n}" : "\n  ]\n}"; }

std::string coverage_html_head(const CoverageMatrix& m) {
    std::string out;
    out += "<!doctype html><html><head><meta charset=\"utf-8\"><title>vexil coverage</title>\n";
    out += "<style>\n";
    out += "body { font-family: ui-monospace, Consolas, monospace; font-size: 13px; padding: 16px; "
           "background: #0b0b0b; color: #e2e2e2; }\n";
    out += "h1 { margin: 0 0 12px 0; font-size: 18px; }\n";
    out += ".summary { margin-bottom: 16px; }\n";
    out += ".pill { display: inline-block; padding: 2px 8px; border-radius: 4px; margin-right: 6px; }\n";
    out += ".pass { background: #18482a; color: #cdfdc8; }\n";
    out += ".warn { background: #5a4a18; color: #f6e3a6; }\n";
    out += ".refuse { background: #5a1818; color: #fbb; }\n";
    out += ".unmatched { background: #2a2a2a; color: #aaa; }\n";
    out += "table { border-collapse: collapse; width: 100%; }\n";
    out += "th, td { padding: 4px 10px; text-align: left; border-bottom: 1px solid #222; }\n";
    out += "th { background: #161616; }\n";
    out += "tr:hover td { background: #181818; }\n";
    out += "</style></head><body>\n";
    out += fmt::format("<h1>vexil coverage matrix — generated {}</h1>\n", page_text(m.generated_at));
    out += "<div class=\"summary\">\n";
    out += fmt::format("<span class=\"pill pass\">PASS {}</span>", m.pass);
    out += fmt::format("<span class=\"pill warn\">WARN {}</span>", m.warn);
    out += fmt::format("<span class=\"pill refuse\">REFUSE {}</span>", m.refuse);
    out += fmt::format("<span class=\"pill unmatched\">UNMATCHED {}</span>", m.unmatched);
    out += fmt::format(" of {} chips", m.total);
    out += "</div>\n";
    out += "<table>\n";
    out += "<thead><tr><th>chip</th><th>verdict</th><th>structural type</th><th>fp pads</th>"
           "<th>detected</th><th>inside-pass</th><th>orient idx</th><th>note</th></tr></thead><tbody>\n";
    return out;
}

std::string coverage_html_row(const CoverageRow& r) {
    std::string out = "<tr>";
    out += fmt::format("<td>{}</td>", page_text(r.mpn));
    out += fmt::format("<td><span class=\"pill {}\">{}</span></td>", verdict_json(r.verdict), verdict_label(r.verdict));
    out += fmt::format("<td>{}</td>", r.structural_type ? page_text(*r.structural_type) : "-");
    out += fmt::format("<td>{}</td>", r.fp_pad_count);
    out += fmt::format("<td>{}</td>", r.detected_count);
    out += fmt::format("<td>{} / {}</td>", r.inside_pass_count, r.fp_pad_count);
    out += fmt::format("<td>{}</td>", r.orientation_idx);
    out += "<td>";
    if (r.note) out += page_text(*r.note);
    if (r.picture_dir && r.verdict != Verdict::Pass) {
        // The picture sits in the chip's directory beside this page. Lazy,
        // so a library of failing chips does not load every picture at once;
        // half size in the table, the link opens it whole.
        const std::string src = html_escape(percent_encode(*r.picture_dir) + "/vexil-diagnosis.svg");
        if (r.note) out += "<br>";
        out += fmt::format("<a href=\"{0}\"><img loading=\"lazy\" src=\"{0}\" width=\"240\" alt=\"diagnosis "
                           "picture\"></a>",
                           src);
    }
    out += "</td></tr>\n";
    return out;
}

std::string coverage_html_tail() { return "</tbody></table></body></html>\n"; }

}  // namespace vexil
