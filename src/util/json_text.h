// JSON documents as text, with every floating-point number written as the
// shortest decimal that reads back to the same double. nlohmann's own writer
// (Grisu2) sometimes needs a 17th digit it could do without
// (50.207453112313146 for 50.20745311231315); reports, manifests, baked
// models and HTTP bodies all go through here instead, so one value always
// has one text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace vexil {

// The JSON text of a double: the shortest digits that read back to `v`
// (std::to_chars), laid out the way nlohmann lays out numbers so that no
// other text changes: fixed notation with at least one decimal while the
// decimal point falls within the first 15 places ("1.0", "0.25",
// "0.0001", "123456789012345.0"), otherwise an exponent of at least two
// digits ("1e-05", "5.669344682246447e-05", "1e+16"); "-0.0" for negative
// zero; "null" for NaN and the infinities, which JSON cannot carry.
std::string json_number_text(double v);

// What to do with a string that is not valid UTF-8.
enum class BadUtf8 {
    Replace,  // each ill-formed sequence becomes U+FFFD
    Fail,     // the document is not written
};

// A document as compact text (`indent` < 0) or pretty-printed with `indent`
// spaces per level, members in the document's own order. Everything but
// floating-point numbers is written exactly as nlohmann writes it. Fails only
// with BadUtf8::Fail on a string that is not valid UTF-8.
Result<std::string> json_text(const nlohmann::json& doc, int indent, BadUtf8 bad);
Result<std::string> json_text(const nlohmann::ordered_json& doc, int indent, BadUtf8 bad);

// A document written as it is produced, laid out exactly as json_text lays
// out the same document: for large outputs made from records, which need no
// document of their own in memory first. Calls must nest properly: inside an
// object each value follows its key(); `take` once everything is closed.
// Invalid UTF-8 is replaced, or with BadUtf8::Fail makes string() throw
// nlohmann's type_error.
class JsonStream {
public:
    explicit JsonStream(int indent = -1, BadUtf8 bad = BadUtf8::Replace);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool b);
    void integer(int64_t n);
    void unsigned_integer(uint64_t n);
    void number(double v);  // json_number_text
    void string(std::string_view text);
    // A whole document at this place (its objects in their own order).
    void value(const nlohmann::json& doc);
    void value(const nlohmann::ordered_json& doc);

    std::string take() { return std::move(out_); }

private:
    void element();  // the separator and line break before a value
    void close(char bracket);
    template <class Json>
    void walk(const Json& doc);

    int indent_;
    BadUtf8 bad_;
    std::string out_;
    std::vector<size_t> counts_;  // elements so far, per open container
    bool after_key_ = false;
};

// The same with invalid UTF-8 replaced; cannot fail.
std::string json_text(const nlohmann::json& doc, int indent = -1);
std::string json_text(const nlohmann::ordered_json& doc, int indent = -1);

}  // namespace vexil
