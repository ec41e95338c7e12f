/*
 * Checks read_info_members against nlohmann's accept on randomly mutated JSON, then checks that
 * unknown and unreadable members are dropped without an error.
 */
#include "load/info_json_text.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(InfoJsonText, AcceptsExactlyWhatAJsonParserAccepts) {
    // Valid documents mutated at random (bytes deleted, inserted, replaced):
    // the reader must agree with nlohmann on every text both can judge, i.e.
    // without \u escapes (lone surrogates) and without record keys (repeats).
    const std::string seeds[] = {
        R"({"a":[1,2.5e3,{"b":"x\n\"y"}],"c":true,"d":null,"e":-0.5,"f":{}})",
        R"([0,-1,1E+2,3.25e-1,"",[],[[]],{"k":false}])",
        R"( {"s" : "t\\/\b\f\r\t" , "n" : [ 10 , 0.0 ] } )",
    };
    const std::string alphabet = "{}[]\":,0123456789-+.eE tnrufals\\x";
    // A fixed seed makes every run mutate the same way, so a failing text comes back on the next
    // run.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> op(0, 2);
    int accepted = 0, judged = 0;
    for (int i = 0; i < 30000; ++i) {
        std::string text = seeds[static_cast<size_t>(i) % std::size(seeds)];
        for (int m = std::uniform_int_distribution<int>(0, 2)(rng); m > 0; --m) {
            const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
            const char c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
            switch (op(rng)) {
                case 0: text.erase(at, 1); break;
                case 1: text.insert(at, 1, c); break;
                default: text[at] = c; break;
            }
            // An emptied text becomes "x", which both readers refuse; this also keeps text.size()
            // - 1 from wrapping at the next mutation.
            if (text.empty()) text = "x";
        }
        if (text.find("\\u") != std::string::npos) continue;
        const bool theirs = nlohmann::json::accept(text);
        const bool ours = static_cast<bool>(read_info_members(text));
        ASSERT_EQ(ours, theirs) << text;
        ++judged;
        accepted += ours ? 1 : 0;
    }
    // Both outcomes were exercised.
    EXPECT_GT(accepted, judged / 10);
    EXPECT_LT(accepted, judged - judged / 10);
}

TEST(InfoJsonText, KeepsOnlyWhatTheRecordUses) {
    auto doc = read_info_members(
        R"({"mpn":"A","x":1e400,"body_dims_mm":{"L":1,"q":"\udc00"},"provenance":{"package":"p","other":[1]}})");
    ASSERT_TRUE(doc) << doc.error().chain[0];
    // dump() lists keys sorted. The 1e400, the escape under q and provenance.other are dropped
    // unread, so none of them fails the read.
    EXPECT_EQ(doc->dump(), R"({"body_dims_mm":{"L":1},"mpn":"A","provenance":{"package":"p"}})");
}

}  // namespace
}  // namespace vexil
