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

template <class Json>
class Writer {
public:
    Writer(int indent, BadUtf8 bad)
        : indent_(indent),
          handler_(bad == BadUtf8::Replace ? Json::error_handler_t::replace : Json::error_handler_t::strict) {}

    void value(const Json& v, int level) {
        switch (v.type()) {
            case Json::value_t::object: object(v, level); break;
            case Json::value_t::array: array(v, level); break;
            case Json::value_t::number_float: out_ += json_number_text(v.template get<double>()); break;
            case Json::value_t::number_integer: integer(v.template get<int64_t>()); break;
            case Json::value_t::number_unsigned: integer(v.template get<uint64_t>()); break;
            case Json::value_t::null: out_ += "null"; break;
            case Json::value_t::boolean: out_ += v.template get<bool>() ? "true" : "false"; break;
            case Json::value_t::string: string(v.template get_ref<const typename Json::string_t&>()); break;
            // The rest (binary): nlohmann's own text.
            default: out_ += v.dump(-1, ' ', false, handler_); break;
        }
    }

    std::string take() { return std::move(out_); }

private:
    void object(const Json& v, int level) {
        if (v.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out_ += ',';
            first = false;
            break_line(level + 1);
            string(it.key());
            out_ += indent_ < 0 ? ":" : ": ";
            value(it.value(), level + 1);
        }
        break_line(level);
        out_ += '}';
    }

    void array(const Json& v, int level) {
        if (v.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const Json& e : v) {
            if (!first) out_ += ',';
            first = false;
            break_line(level + 1);
            value(e, level + 1);
        }
        break_line(level);
        out_ += ']';
    }

    // Decimal digits, as nlohmann writes integers.
    template <class Int>
    void integer(Int n) {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, n);
        out_.append(buf, res.ptr);
    }

    // Printable ASCII other than the quote and the backslash goes out as it
    // is, as nlohmann writes it; anything else (escapes, UTF-8, invalid
    // bytes) is left to nlohmann's writer. Most keys and values are plain, and
    // sparing them a writer each keeps a large document's text cheap.
    void string(const std::string& text) {
        for (char c : text)
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
                out_ += Json(text).dump(-1, ' ', false, handler_);
                return;
            }
        out_ += '"';
        out_ += text;
        out_ += '"';
    }

    void break_line(int level) {
        if (indent_ < 0) return;
        out_ += '\n';
        out_.append(static_cast<size_t>(indent_) * static_cast<size_t>(level), ' ');
    }

    int indent_;
    typename Json::error_handler_t handler_;
    std::string out_;
};

// Throws what nlohmann's string writer throws (invalid UTF-8 under
// BadUtf8::Fail) and std::bad_alloc.
template <class Json>
std::string write_text(const Json& doc, int indent, BadUtf8 bad) {
    Writer<Json> w(indent, bad);
    w.value(doc, 0);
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
    if (!std::isfinite(v)) return "null";
    std::string out;
    if (std::signbit(v)) {
        out.push_back('-');
        v = -v;
    }
    if (v == 0) return out + "0.0";
    // Scientific form gives the shortest digits and their exponent plainly:
    // d[.ddd]e±XX.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = sci.find('e');
    std::string digits(1, sci[0]);
    if (e > 1) digits.append(sci.substr(2, e - 2));
    int exp10 = 0;
    std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exp10);
    if (sci[e + 1] == '-') exp10 = -exp10;
    append_laid_out(out, digits, exp10 + 1);
    return out;
}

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
