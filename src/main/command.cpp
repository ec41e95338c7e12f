/*
 * Builds the Argument rows that several commands share, and the parsers that read their values
 * once the command line has been taken apart. positional, option and flag fill an Argument whose
 * pointer fields point at storage the calling command owns, so the parser writes straight into it.
 * The --fail-on, --rules and --jobs builders add a check that returns "" for an acceptable value
 * or the message to show. The --jobs check and jobs_value both go through parse_jobs, so any count
 * the check accepts is the one the command runs with. finished turns a Status into an exit status
 * of 0 or its error.
 */
#include "main/command.h"

#include <fmt/format.h>

#include "pool/pool.h"

namespace vexil {

namespace {

// A job count is a decimal integer from 1 to 1024.
std::optional<unsigned> parse_jobs(const std::string& text) {
    // At most four digits, so the value stays at or below 9999 and cannot overflow before the
    // range test. Leading zeros are fine: "0512" gives 512, while "10000" is refused here by its
    // length.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // "0" and "0000" are refused here, and so is "2048", which passes the digit loop.
    if (value < 1 || value > 1024) return std::nullopt;
    return value;
}

}  // namespace

// A positional gets no help or value_name; only its name appears in the usage.
Argument positional(std::string name, std::string* text, bool required) {
    Argument a;
    a.kind = Argument::Kind::Positional;
    a.names = std::move(name);
    a.required = required;
    a.text = text;
    return a;
}

// kind stays at its default, Option, and required stays false.
Argument option(std::string names, std::string* text, std::string value_name, std::string help) {
    Argument a;
    a.names = std::move(names);
    a.help = std::move(help);
    a.value_name = std::move(value_name);
    a.text = text;
    return a;
}

Argument flag(std::string names, bool* value, std::string help) {
    Argument a;
    a.kind = Argument::Kind::Flag;
    a.names = std::move(names);
    a.help = std::move(help);
    a.flag = value;
    return a;
}

std::optional<Verdict> parse_fail_on(const std::string& text) {
    if (text == "warn") return Verdict::Warn;
    if (text == "refuse") return Verdict::Refuse;
    if (text == "unmatched") return Verdict::Unmatched;
    return std::nullopt;
}

Argument fail_on_option(std::string* text) {
    Argument a = option("--fail-on", text, "<LEVEL>",
                        "Exit with status 3 when a chip's verdict is LEVEL or worse "
                        "(warn: Warn/Refuse/Unmatched; refuse: Refuse/Unmatched; unmatched: Unmatched)");
    // parse_fail_on is the one list of levels, so the check accepts exactly the words the command
    // later maps to a Verdict.
    a.check = [](const std::string& s) -> std::string {
        return parse_fail_on(s) ? "" : fmt::format("invalid level '{}': one of warn, refuse, unmatched", s);
    };
    return a;
}

Argument rules_option(std::string* text) {
    Argument a = option("--rules", text, "<RULES>",
                        "Which rules decide: product (default; tuned on real parts, see the README's \"How vexil "
                        "decides\") or spec (the reference rules)");
    a.check = [](const std::string& s) -> std::string {
        return parse_rules(s) ? "" : fmt::format("invalid rules '{}': one of product, spec", s);
    };
    return a;
}

// The help says that the count is capped: more than a few workers per core
// only slow the command down (see kJobsPerCore).
Argument jobs_option(std::string* text, std::string_view what) {
    Argument a = option("-j,--jobs", text, "<N>",
                        fmt::format("{} at once (default: the number of cores; capped at {} per core, as more only "
                                    "slow it down)",
                                    what, kJobsPerCore));
    a.check = [](const std::string& s) -> std::string {
        return parse_jobs(s) ? "" : fmt::format("invalid job count '{}': not an integer from 1 to 1024", s);
    };
    return a;
}

// Empty or invalid text falls back to the core count. With 8 cores, "" gives capped_jobs(8, 8) and
// "16" gives capped_jobs(16, 8).
unsigned jobs_value(const std::string& text, unsigned cores) {
    const std::optional<unsigned> asked = parse_jobs(text);
    return capped_jobs(asked ? *asked : cores, cores);
}

// A minus sign is refused even before zero ("-0"): a port is unsigned.
// The parser library's own integer conversion would also take hex and octal
// forms, which a port number never is.
std::optional<uint16_t> parse_port(const std::string& text) {
    size_t i = 0;
    // One leading plus is skipped. "+" alone and "" are then empty and refused, and "++1" fails on
    // the second plus.
    if (i < text.size() && text[i] == '+') ++i;
    if (i == text.size()) return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // The range is tested after every digit, so the long never overflows. "65536" fails on its
        // last digit, and "00080" gives 80.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

Result<int> finished(const Status& st) {
    // An error passes through unchanged. Success is always 0, never kExitFailOn.
    if (!st) return tl::unexpected(st.error());
    return 0;
}

}  // namespace vexil
