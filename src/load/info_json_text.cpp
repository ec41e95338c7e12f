// A small strict JSON reader with two modes per value: build it, or check
// its syntax and skip it. nlohmann's reader cannot skip: a number out of
// double range or a lone surrogate anywhere fails the whole parse, and a zero
// byte ends its input early. Here the exact bytes are read, every value's
// syntax is checked, and only what the record uses is decoded.
#include "load/info_json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include <fmt/format.h>

#include "util/json_depth.h"

namespace vexil {

namespace {

using nlohmann::json;

// Top-level keys that are built into the document and checked for repeats; every other top-level
// key except provenance is only checked for syntax and then dropped.
constexpr std::array<std::string_view, 11> kRecordKeys = {
    "mpn",        "category",           "structural_type",      "package",
    "body_dims_mm", "expected_pad_count", "expected_signal_pads", "expected_mechanical_thru_holes",
    "has_ep",     "step_missing",       "glb_missing",
};
// Only these members of body_dims_mm are built; any other member of that object is skipped, so a
// repeated or out-of-range unknown member there does no harm.
constexpr std::array<std::string_view, 3> kDimsKeys = {"L", "W", "H"};
// Provenance members that are built when possible; a value that fails to build leaves its member
// out instead of failing the document.
constexpr std::array<std::string_view, 2> kProvenanceKeys = {"package", "datasheet_url"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A single-pass cursor over the text. at_ is its only state: each method starts reading at at_ and
// leaves it just past what it consumed, or returns a message that includes the position. Building
// fills a json value, while skipping only moves at_.
class Reader {
public:
    // Only the view is kept, so the text must outlive the Reader; read_info_members uses the
    // Reader within the one call.
    explicit Reader(std::string_view text) : s_(text) {}

    // The whole text: one value, white space around it.
    tl::expected<json, std::string> document() {
        space();
        json doc;
        // Only a top-level object gets the record rules; any other value is built as it is, and
        // read_info then reports its type.
        if (peek() == '{') {
            if (auto st = record_object(doc); !st) return tl::unexpected(st.error());
        } else if (auto st = build(doc); !st) {
            return tl::unexpected(st.error());
        }
        space();
        // After the one value only white space may remain; for "{...} x" or "{...}{}" this fails
        // at the first extra byte.
        if (at_ != s_.size()) return syntax("trailing characters");
        return doc;
    }

private:
    // A failure carries its message, position included.
    using Step = tl::expected<void, std::string>;

    // --- the record's own objects -------------------------------------

    // The top-level object: record keys built (and checked for repeats),
    // `provenance` read leniently, anything else skipped.
    Step record_object(json& out) {
        out = json::object();
        std::set<std::string> seen;
        return members([&](const std::optional<std::string>& key) -> Step {
            if (key && one_of(kRecordKeys, *key)) {
                // The error points at the value, because the colon has already been passed when
                // the key is handed over.
                if (!seen.insert(*key).second) return value_fault(fmt::format("duplicate field `{}`", *key));
                // Only an object goes through dims_object; any other value is built as it is, so
                // read_dims later reports its type, for example an array.
                if (*key == "body_dims_mm" && peek() == '{') return dims_object(out[*key]);
                // Any JSON value is built here; types are checked later in read_info, so at this
                // stage only values that cannot be represented fail.
                return build(out[*key]);
            }
            if (key && *key == "provenance") {
                // Only an object counts; the last occurrence wins.
                out.erase("provenance");
                if (peek() == '{') return provenance_object(out["provenance"]);
            }
            return skip();
        });
    }

    // Inside the dims object, repeats of L, W or H are refused, but unknown members are skipped,
    // so repeats and out-of-range numbers among them pass.
    Step dims_object(json& out) {
        out = json::object();
        std::set<std::string> seen;
        return members([&](const std::optional<std::string>& key) -> Step {
            if (!key || !one_of(kDimsKeys, *key)) return skip();
            if (!seen.insert(*key).second) return value_fault(fmt::format("duplicate field `{}`", *key));
            return build(out[*key]);
        });
    }

    // Provenance is never an error: a member that cannot be read is absent.
    Step provenance_object(json& out) {
        out = json::object();
        return members([&](const std::optional<std::string>& key) -> Step {
            if (!key || !one_of(kProvenanceKeys, *key)) return skip();
            // Skip first, to check the value's syntax and find where it ends; a syntax fault still
            // fails the whole document, and only a failed build is forgiven here.
            const size_t start = at_;
            if (auto st = skip(); !st) return st;
            const size_t end = at_;
            // Rewind and try to build the value. A failed build can stop at_ anywhere, so at_ is
            // then set to the end that skip found.
            at_ = start;
            json v;
            if (build(v)) out[*key] = std::move(v);
            else out.erase(*key);
            at_ = end;
            return {};
        });
    }

    // Walks the members of an object (at '{'); `on_member` reads each value,
    // given its key (nothing when the key holds a lone surrogate and so
    // cannot name any member we know).
    template <class OnMember>
    Step members(OnMember on_member) {
        // Precondition: at_ is on '{'.
        ++at_;
        space();
        if (peek() == '}') {
            ++at_;
            return {};
        }
        while (true) {
            if (peek() != '"') return syntax("key must be a string");
            // The key is scanned twice: skip_string checks its syntax and finds its end, then
            // read_string decodes it. Once the syntax has passed, decoding can fail only on a lone
            // surrogate, and that leaves the key unnamed instead of failing.
            const size_t key_at = at_;
            if (auto st = skip_string(); !st) return st;
            const size_t key_end = at_;
            at_ = key_at;
            std::string key;
            const bool decoded = static_cast<bool>(read_string(key));
            // Reset to the key's end, because a failed read_string stops partway through the key.
            at_ = key_end;
            space();
            if (peek() != ':') return syntax("expected `:`");
            ++at_;
            space();
            if (auto st = on_member(decoded ? std::optional<std::string>(std::move(key)) : std::nullopt); !st)
                return st;
            space();
            if (peek() == ',') {
                ++at_;
                space();
                continue;
            }
            if (peek() == '}') {
                ++at_;
                return {};
            }
            return syntax("expected `,` or `}`");
        }
    }

    // --- building a value ---------------------------------------------

    Step build(json& out) {
        // At the end of the text peek gives '\0', which falls through to build_number and fails
        // there with "expected value".
        switch (peek()) {
            case '{': {
                out = json::object();
                return members([&](const std::optional<std::string>& key) -> Step {
                    // A built object needs decoded keys, because json keys are strings.
                    if (!key) return value_fault("lone surrogate in string");
                    // A repeated key in a built nested object overwrites the earlier value, so the
                    // last occurrence wins.
                    return build(out[*key]);
                });
            }
            case '[': {
                out = json::array();
                return elements([&]() -> Step {
                    // A null placeholder is pushed first, so the element is built in place at the
                    // back of the array.
                    out.push_back(nullptr);
                    return build(out.back());
                });
            }
            case '"': {
                std::string text;
                if (auto st = read_string(text); !st) return st;
                out = std::move(text);
                return {};
            }
            case 't': return literal("true", out, true);
            case 'f': return literal("false", out, false);
            case 'n': return literal("null", out, nullptr);
            default: return build_number(out);
        }
    }

    Step literal(std::string_view word, json& out, json value) {
        // substr is clamped at the end of the text, so a truncated word such as "tru" just
        // compares unequal.
        if (s_.substr(at_, word.size()) != word) return syntax("expected value");
        at_ += word.size();
        out = std::move(value);
        return {};
    }

    Step build_number(json& out) {
        const size_t start = at_;
        bool integral = true;
        if (auto st = skip_number(integral); !st) return st;
        const std::string_view text = s_.substr(start, at_ - start);
        const char* first = text.data();
        const char* last = text.data() + text.size();
        // Non-negative integers are stored as unsigned, which is what read_u64 tests for; "-0" has
        // a '-', so it becomes a signed 0, which read_u64 refuses.
        if (integral && text[0] != '-') {
            uint64_t u = 0;
            // from_chars reports overflow, for example for 18446744073709551616, and the value
            // then falls through to a double.
            if (std::from_chars(first, last, u).ec == std::errc()) {
                out = u;
                return {};
            }
        } else if (integral) {
            int64_t i = 0;
            if (std::from_chars(first, last, i).ec == std::errc()) {
                out = i;
                return {};
            }
        }
        // A fraction, an exponent, or an integer past 64 bits: a double.
        // strtod rounds like every JSON reader; an underflow gives zero.
        const std::string copy(text);
        // strtod needs a terminated string, and the view does not end at the number, so the number
        // is copied into a string first.
        const double d = std::strtod(copy.c_str(), nullptr);
        // 1e400 gives infinity, which is a value fault reported at the number's start; 1e-400
        // gives 0.0 and is kept.
        if (!std::isfinite(d)) return value_fault("number out of range", start);
        out = d;
        return {};
    }

    // Decodes a string (at '"') into UTF-8. The text around it is valid
    // UTF-8 already; only escapes need work.
    Step read_string(std::string& out) {
        // start is where surrogate faults are reported: the opening quote, not the escape.
        const size_t start = at_;
        ++at_;
        while (true) {
            if (at_ >= s_.size()) return syntax("EOF while parsing a string");
            const char c = s_[at_];
            if (c == '"') {
                ++at_;
                return {};
            }
            // Bytes below 0x20, a zero byte included, are refused; all other bytes are copied
            // unchanged.
            if (static_cast<unsigned char>(c) < 0x20)
                return syntax("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                out.push_back(c);
                ++at_;
                continue;
            }
            // A backslash at the very end of the text is an unterminated string.
            if (at_ + 1 >= s_.size()) return syntax("EOF while parsing a string");
            const char e = s_[at_ + 1];
            at_ += 2;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    uint32_t cp = 0;
                    if (auto st = hex4(cp); !st) return st;
                    // A low surrogate that comes first has no high half, so it is refused.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return value_fault("lone surrogate in string", start);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low = 0;
                        if (s_.substr(at_, 2) != "\\u") return value_fault("lone surrogate in string", start);
                        at_ += 2;
                        if (auto st = hex4(low); !st) return st;
                        if (low < 0xDC00 || low > 0xDFFF) return value_fault("lone surrogate in string", start);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                // at_ is already past the escape letter, so at_ - 1 points at that letter.
                default: return syntax("invalid escape", at_ - 1);
            }
        }
    }

    // Digits are added onto cp, so callers pass in zero. A bad digit is reported at its own
    // position.
    Step hex4(uint32_t& cp) {
        if (at_ + 4 > s_.size()) return syntax("EOF while parsing a string");
        for (int k = 0; k < 4; ++k) {
            const char h = s_[at_++];
            uint32_t d = 0;
            if (h >= '0' && h <= '9') d = static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') d = static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') d = static_cast<uint32_t>(h - 'A' + 10);
            else return syntax("invalid escape", at_ - 1);
            cp = cp * 16 + d;
        }
        return {};
    }

    // cp is at most 0xFFFF from one escape and at most 0x10FFFF from a pair, so four bytes are
    // enough. Example: 0xE9 gives 0xC3 0xA9.
    static void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // --- skipping a value ---------------------------------------------

    // Checks one value's syntax and moves past it; numbers are not
    // converted and \u escapes not paired.
    Step skip() {
        // Skipped objects still go through members, so their keys are checked as strings, but
        // repeats and their values are never judged.
        switch (peek()) {
            case '{': return members([&](const std::optional<std::string>&) { return skip(); });
            case '[': return elements([&]() { return skip(); });
            case '"': return skip_string();
            case 't': return skip_word("true");
            case 'f': return skip_word("false");
            case 'n': return skip_word("null");
            default: {
                bool integral = true;
                return skip_number(integral);
            }
        }
    }

    Step skip_word(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return syntax("expected value");
        at_ += word.size();
        return {};
    }

    Step skip_string() {
        ++at_;
        while (true) {
            if (at_ >= s_.size()) return syntax("EOF while parsing a string");
            const char c = s_[at_];
            if (c == '"') {
                ++at_;
                return {};
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return syntax("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                ++at_;
                continue;
            }
            if (at_ + 1 >= s_.size()) return syntax("EOF while parsing a string");
            const char e = s_[at_ + 1];
            at_ += 2;
            if (e == 'u') {
                uint32_t ignored = 0;
                if (auto st = hex4(ignored); !st) return st;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return syntax("invalid escape", at_ - 1);
            }
        }
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    Step skip_number(bool& integral) {
        // A leading zero ends the integer part, so "01" stops after the 0 and the caller then
        // finds 1 where `,` or `}` should be. A bare "-" fails the digit check as "expected
        // value".
        const auto digits = [&]() {
            const size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (peek() == '-') ++at_;
        if (peek() == '0') ++at_;
        else if (!digits()) return syntax("expected value");
        if (peek() == '.') {
            ++at_;
            integral = false;
            if (!digits()) return syntax("invalid number");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            integral = false;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!digits()) return syntax("invalid number");
        }
        return {};
    }

    // --- shared -------------------------------------------------------

    template <class OnElement>
    Step elements(OnElement on_element) {
        // Precondition: at_ is on '['. The callback reads one element per call.
        ++at_;
        space();
        if (peek() == ']') {
            ++at_;
            return {};
        }
        while (true) {
            if (auto st = on_element(); !st) return st;
            space();
            if (peek() == ',') {
                ++at_;
                space();
                continue;
            }
            if (peek() == ']') {
                ++at_;
                return {};
            }
            return syntax("expected `,` or `]`");
        }
    }

    // '\0' stands for the end of the text; a real zero byte is still caught, as trailing
    // characters or as a control character inside a string.
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }

    // Only JSON white space is skipped: space, tab, LF and CR. A byte order mark is not skipped,
    // so it fails as "expected value".
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }

    // Line and column (1-based, columns in bytes) of a byte offset.
    std::string where(size_t offset) const {
        offset = std::min(offset, s_.size());
        const std::string_view before = s_.substr(0, offset);
        const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
        const size_t nl = before.rfind('\n');
        // The column counts bytes from just after the last line feed before the offset.
        const size_t column = offset - (nl == std::string_view::npos ? 0 : nl + 1) + 1;
        return fmt::format("at line {} column {}", line, column);
    }

    // Syntax faults (the text is not JSON) and value faults (valid JSON that
    // a member we read cannot hold) read alike; the names say which is which.
    tl::unexpected<std::string> syntax(std::string_view what) const { return syntax(what, at_); }
    // Both kinds of fault produce the same message format, so callers cannot tell them apart by
    // shape.
    tl::unexpected<std::string> syntax(std::string_view what, size_t offset) const {
        return tl::unexpected(fmt::format("{} {}", what, where(offset)));
    }
    tl::unexpected<std::string> value_fault(std::string_view what) const { return value_fault(what, at_); }
    tl::unexpected<std::string> value_fault(std::string_view what, size_t offset) const {
        return tl::unexpected(fmt::format("{} {}", what, where(offset)));
    }

    // s_ is the whole input; at_ is the byte offset of the next unread byte.
    std::string_view s_;
    size_t at_ = 0;
};

}  // namespace

Result<json> read_info_members(std::string_view text) {
    // The depth is checked on the raw text before reading, because build and skip recurse once per
    // nesting level; 600 nested brackets fail here.
    if (Status st = check_json_depth(text, kMaxInfoJsonDepth); !st) return tl::unexpected(st.error());
    auto doc = Reader(text).document();
    // The reader's message becomes the error's first chain entry, which is where the tests search
    // for it.
    if (!doc) return fail(std::move(doc.error()));
    return std::move(*doc);
}

}  // namespace vexil
