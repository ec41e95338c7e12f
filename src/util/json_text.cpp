#include "util/json_text.h"

#include <charconv>
#include <cmath>
#include <exception>

namespace vexil {

namespace {

// Where nlohmann switches from fixed to exponent notation: the decimal point
// must fall after more than 4 leading zeros or past the 15th digit.
constexpr int kMinFixedPoint = -4;
constexpr int kMaxFixedPoint = 15;

// Lays out `digits` (no leading or trailing zeros) times 10^(point - size):
// `point` is where the decimal point falls relative to the first digit.
void append_laid_out(std::string& out, std::string_view digits, int point) {
    const int k = static_cast<int>(digits.size());
    if (k <= point && point <= kMaxFixedPoint) {  // digits[000].0
        out.append(digits);
        out.append(static_cast<size_t>(point - k), '0');
        out.append(".0");
    } else if (0 < point && point <= kMaxFixedPoint) {  // dig.its
        out.append(digits.substr(0, static_cast<size_t>(point)));
        out.push_back('.');
        out.append(digits.substr(static_cast<size_t>(point)));
    } else if (kMinFixedPoint < point && point <= 0) {  // 0.[000]digits
        out.append("0.");
        out.append(static_cast<size_t>(-point), '0');
        out.append(digits);
    } else {  // d[.igits]e±XX
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits.substr(1));
        }
        const int e = point - 1;
        out.push_back('e');
        out.push_back(e < 0 ? '-' : '+');
        const int mag = e < 0 ? -e : e;
        if (mag < 10) out.push_back('0');
        out.append(std::to_string(mag));
    }
}

void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (std::signbit(v)) {
        out.push_back('-');
        v = -v;
    }
    if (v == 0) {
        out += "0.0";
        return;
    }
    // Scientific form gives the shortest digits and their exponent plainly:
    // d[.ddd]e±XX.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = sci.find('e');
    char digits[24];
    size_t n = 0;
    digits[n++] = sci[0];
    for (size_t i = 2; i < e; ++i) digits[n++] = sci[i];
    int exp10 = 0;
    std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exp10);
    if (sci[e + 1] == '-') exp10 = -exp10;
    append_laid_out(out, std::string_view(digits, n), exp10 + 1);
}

// What nlohmann's writer does with invalid UTF-8.
template <class Json>
typename Json::error_handler_t utf8_handler(BadUtf8 bad) {
    return bad == BadUtf8::Replace ? Json::error_handler_t::replace : Json::error_handler_t::strict;
}

// Decimal digits, as nlohmann writes integers.
template <class Int>
void append_integer(std::string& out, Int n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

// Printable ASCII other than the quote and the backslash goes out as it is,
// as nlohmann writes it; anything else (escapes, UTF-8, invalid bytes) is
// left to nlohmann's writer. Most keys and values are plain, and sparing them
// a writer each keeps a large document's text cheap.
void append_string(std::string& out, std::string_view text, BadUtf8 bad) {
    for (char c : text)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            out += nlohmann::json(std::string(text)).dump(-1, ' ', false, utf8_handler<nlohmann::json>(bad));
            return;
        }
    out += '"';
    out += text;
    out += '"';
}

// Throws what nlohmann's string writer throws (invalid UTF-8 under
// BadUtf8::Fail) and std::bad_alloc.
template <class Json>
std::string write_text(const Json& doc, int indent, BadUtf8 bad) {
    JsonStream w(indent, bad);
    w.value(doc);
    return w.take();
}

template <class Json>
Result<std::string> checked_text(const Json& doc, int indent, BadUtf8 bad) {
    try {
        return write_text(doc, indent, bad);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

std::string json_number_text(double v) {
    std::string out;
    append_number(out, v);
    return out;
}

JsonStream::JsonStream(int indent, BadUtf8 bad) : indent_(indent), bad_(bad) {}

void JsonStream::element() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;  // the document itself
    if (counts_.back()++ > 0) out_ += ',';
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(indent_) * counts_.size(), ' ');
}

void JsonStream::close(char bracket) {
    const size_t n = counts_.back();
    counts_.pop_back();
    if (n > 0 && indent_ >= 0) {
        out_ += '\n';
        out_.append(static_cast<size_t>(indent_) * counts_.size(), ' ');
    }
    out_ += bracket;
}

void JsonStream::begin_object() {
    element();
    out_ += '{';
    counts_.push_back(0);
}

void JsonStream::end_object() { close('}'); }

void JsonStream::begin_array() {
    element();
    out_ += '[';
    counts_.push_back(0);
}

void JsonStream::end_array() { close(']'); }

void JsonStream::key(std::string_view name) {
    element();
    append_string(out_, name, bad_);
    out_ += indent_ < 0 ? ":" : ": ";
    after_key_ = true;
}

void JsonStream::null() {
    element();
    out_ += "null";
}

void JsonStream::boolean(bool b) {
    element();
    out_ += b ? "true" : "false";
}

void JsonStream::integer(int64_t n) {
    element();
    append_integer(out_, n);
}

void JsonStream::unsigned_integer(uint64_t n) {
    element();
    append_integer(out_, n);
}

void JsonStream::number(double v) {
    element();
    append_number(out_, v);
}

void JsonStream::string(std::string_view text) {
    element();
    append_string(out_, text, bad_);
}

template <class Json>
void JsonStream::walk(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object:
            begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                key(it.key());
                walk(it.value());
            }
            end_object();
            break;
        case Json::value_t::array:
            begin_array();
            for (const Json& e : v) walk(e);
            end_array();
            break;
        case Json::value_t::number_float: number(v.template get<double>()); break;
        case Json::value_t::number_integer: integer(v.template get<int64_t>()); break;
        case Json::value_t::number_unsigned: unsigned_integer(v.template get<uint64_t>()); break;
        case Json::value_t::null: null(); break;
        case Json::value_t::boolean: boolean(v.template get<bool>()); break;
        case Json::value_t::string: string(v.template get_ref<const typename Json::string_t&>()); break;
        // The rest (binary): nlohmann's own text.
        default:
            element();
            out_ += v.dump(-1, ' ', false, utf8_handler<Json>(bad_));
            break;
    }
}

void JsonStream::value(const nlohmann::json& doc) { walk(doc); }
void JsonStream::value(const nlohmann::ordered_json& doc) { walk(doc); }

Result<std::string> json_text(const nlohmann::json& doc, int indent, BadUtf8 bad) {
    return checked_text(doc, indent, bad);
}

Result<std::string> json_text(const nlohmann::ordered_json& doc, int indent, BadUtf8 bad) {
    return checked_text(doc, indent, bad);
}

std::string json_text(const nlohmann::json& doc, int indent) { return write_text(doc, indent, BadUtf8::Replace); }

std::string json_text(const nlohmann::ordered_json& doc, int indent) {
    return write_text(doc, indent, BadUtf8::Replace);
}

}  // namespace vexil
