/*
 * Checks the reading and writing of the snapshot's JSON form. Each case feeds text to the decoder,
 * turns what happens into one outcome value (decoded, a JSON fault with its kind and description,
 * or a snapshot error with its reason) and compares that with the expected one. Most cases edit a
 * copy of the small valid payload, so a single change explains the result. Further tests cover
 * text that is not acceptable JSON, very deep nesting, and encoding followed by decoding.
 */
#include "trust/TrustSnapshotError.hpp"
#include "trust/tests/TrustSnapshotFixtures.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <variant>

namespace tesk {
namespace {

using json = nlohmann::json;
using Kind = TrustSnapshotDecodingError::Kind;
using test::validPayload;

// An empty type, used just to mark success in the variant.
struct DecodedFine {};
struct JsonFault {
    Kind kind;
    std::string description; // a prefix of the description
};
using Outcome = std::variant<DecodedFine, JsonFault, TrustSnapshotErrorReason>;

// Turns the two exception types of the decoder into values, so that success and failure fit in one
// table. An exception of another type is not caught and fails the test. The decoded payload is
// thrown away, as these cases ask just whether the text is accepted.
Outcome decodeOutcome(std::string_view text) {
    try {
        (void)TrustSnapshotPayload::decode(text);
        return DecodedFine{};
    } catch (const TrustSnapshotDecodingError& error) {
        return JsonFault{error.kind, error.description};
    } catch (const TrustSnapshotError& error) {
        return error.reason;
    }
}

void expectOutcome(const Outcome& actual, const Outcome& expected) {
    // The kind of outcome is compared first. ASSERT leaves this helper on a mismatch, so the
    // std::get calls below cannot meet the wrong alternative.
    ASSERT_EQ(actual.index(), expected.index());
    if (const auto* fault = std::get_if<JsonFault>(&expected)) {
        const auto& got = std::get<JsonFault>(actual);
        EXPECT_EQ(got.kind, fault->kind);
        // The expected text is cut to a prefix comparison, so an empty expected description
        // accepts whatever the decoder says.
        EXPECT_EQ(got.description.substr(0, fault->description.size()), fault->description) << got.description;
    } else if (const auto* reason = std::get_if<TrustSnapshotErrorReason>(&expected)) {
        EXPECT_EQ(std::get<TrustSnapshotErrorReason>(actual), *reason);
    }
}

TEST(TrustSnapshotJson, FieldRulesAsATable) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        Outcome expected;
    };
    // Numbers are checked for range before they are narrowed: 65537 cut to 16 bits would read as
    // 1, the supported version. A whole number may be written as 1.0, but 1.5 is refused. Null is
    // not treated alike everywhere: it is accepted for purposes, endExclusive and criteria, and is
    // a fault for issuer and subjectKeyIdentifier. The full-width digest holds the characters
    // U+FF21 and U+FF42, which count as the hexadecimal digits A and b.
    const Case cases[] = {
        {"unchanged", [](json&) {}, DecodedFine{}},
        {"unknown keys ignored at every level",
         [](json& j) {
             // The additions are a number at the root, an array in a source and a null in an
             // interval, so neither the level nor the type of an unknown key matters.
             j["extra"] = 1;
             j["sources"][0]["extra"] = {1, 2};
             j["services"][0]["history"][0]["extra"] = nullptr;
         },
         DecodedFine{}},
        {"format version 2", [](json& j) { j["formatVersion"] = 2; },
         TrustSnapshotErrorReason::unsupportedFormatVersion},
        {"format version missing", [](json& j) { j.erase("formatVersion"); }, JsonFault{Kind::keyNotFound, ""}},
        {"format version 65537", [](json& j) { j["formatVersion"] = 65537; },
         JsonFault{Kind::dataCorrupted, "number out of range"}},
        {"format version -1", [](json& j) { j["formatVersion"] = -1; },
         JsonFault{Kind::dataCorrupted, "number out of range"}},
        {"format version 1.5", [](json& j) { j["formatVersion"] = 1.5; },
         JsonFault{Kind::dataCorrupted, "not a whole number"}},
        {"format version 1.0 is whole", [](json& j) { j["formatVersion"] = 1.0; }, DecodedFine{}},
        {"snapshot version 2^64 is out of range",
         [](json& j) { j["snapshotVersion"] = 18446744073709551616.0; }, JsonFault{Kind::dataCorrupted, "number out of range"}},
        {"format version as text", [](json& j) { j["formatVersion"] = "1"; }, JsonFault{Kind::typeMismatch, ""}},
        {"issuer null", [](json& j) { j["issuer"] = nullptr; }, JsonFault{Kind::valueNotFound, ""}},
        {"snapshot version 2^64-1",
         [](json& j) { j["snapshotVersion"] = std::numeric_limits<std::uint64_t>::max(); }, DecodedFine{}},
        {"role LOTL", [](json& j) { j["sources"][0]["role"] = "LOTL"; },
         JsonFault{Kind::dataCorrupted, "unknown role: LOTL"}},
        {"service type caqc", [](json& j) { j["services"][0]["serviceType"] = "caqc"; },
         JsonFault{Kind::dataCorrupted, "unknown service type: caqc"}},
        {"purposes null", [](json& j) { j["services"][0]["purposes"] = nullptr; }, DecodedFine{}},
        {"purposes seals and web sites", [](json& j) { j["services"][0]["purposes"] = {"seals", "web-sites"}; },
         DecodedFine{}},
        {"purpose Seals", [](json& j) { j["services"][0]["purposes"] = {"Seals"}; },
         JsonFault{Kind::dataCorrupted, "unknown service purpose: Seals"}},
        {"purposes as text", [](json& j) { j["services"][0]["purposes"] = "seals"; }, JsonFault{Kind::typeMismatch, ""}},
        {"instant with offset", [](json& j) { j["generatedAt"] = "2026-01-01T00:00:00+00:00"; },
         JsonFault{Kind::dataCorrupted, "not a whole-second UTC instant: 2026-01-01T00:00:00+00:00"}},
        {"digest ABcd", [](json& j) { j["sources"][0]["sha256"] = "ABcd"; }, DecodedFine{}},
        {"digest empty", [](json& j) { j["sources"][0]["sha256"] = ""; }, DecodedFine{}},
        {"digest odd", [](json& j) { j["sources"][0]["sha256"] = "abc"; },
         JsonFault{Kind::dataCorrupted, "not hexadecimal"}},
        {"digest zz", [](json& j) { j["sources"][0]["sha256"] = "zz"; },
         JsonFault{Kind::dataCorrupted, "not hexadecimal"}},
        {"digest full-width", [](json& j) { j["sources"][0]["sha256"] = "\xef\xbc\xa1\xef\xbd\x82"; },
         DecodedFine{}},
        {"ski absent", [](json& j) { j["services"][0]["identities"][0].erase("subjectKeyIdentifier"); },
         DecodedFine{}},
        {"ski null", [](json& j) { j["services"][0]["identities"][0]["subjectKeyIdentifier"] = nullptr; },
         JsonFault{Kind::valueNotFound, ""}},
        {"ski read before the certificate digest",
         [](json& j) {
             // Two faults at once fix the reading order. If the certificate digest were read
             // first, the outcome would be keyNotFound for the erased key instead of the fault in
             // "x".
             auto& identity = j["services"][0]["identities"][0];
             identity["subjectKeyIdentifier"] = "x";
             identity.erase("certificateSha256");
         },
         JsonFault{Kind::dataCorrupted, "not hexadecimal"}},
        {"end null is open", [](json& j) { j["services"][0]["history"][0]["endExclusive"] = nullptr; },
         DecodedFine{}},
        {"criteria null is none",
         [](json& j) {
             // json::array makes the outer list an array for certain; the inner list of key and
             // value pairs becomes an object. A null criteria means a qualifier without criteria.
             j["services"][0]["history"][0]["qualifiers"] = json::array({{{"qualifierUri", "u"}, {"criteria", nullptr}}});
         },
         DecodedFine{}},
        {"assertion any",
         [](json& j) {
             // The empty lists are written as json::array() because an empty pair of braces would
             // become null, and the case would then fail for another reason than the word "any".
             j["services"][0]["history"][0]["qualifiers"] = json::array(
                 {{{"qualifierUri", "u"},
                   {"criteria",
                    {{"assertion", "any"}, {"policySets", json::array()}, {"keyUsages", json::array()},
                     {"subLists", json::array()}}}}});
         },
         JsonFault{Kind::dataCorrupted, "unknown assertion: any"}},
        {"bit 300 out of range",
         [](json& j) {
             // 300 does not fit in one byte. Cut down it would become 44, so the decoder has to
             // refuse it before narrowing.
             j["services"][0]["history"][0]["qualifiers"] = json::array(
                 {{{"qualifierUri", "u"},
                   {"criteria",
                    {{"assertion", "all"}, {"policySets", json::array()},
                     {"keyUsages", json::array({{{"bit", 300}, {"required", true}}})}, {"subLists", json::array()}}}}});
         },
         JsonFault{Kind::dataCorrupted, "number out of range"}},
        {"bit 9 decodes",
         [](json& j) {
             // Bit 9 fits the field, so decoding lets it through. The range of meaningful bits is
             // a matter for schema validation, which reports malformedKeyUsage for it.
             j["services"][0]["history"][0]["qualifiers"] = json::array(
                 {{{"qualifierUri", "u"},
                   {"criteria",
                    {{"assertion", "all"}, {"policySets", json::array()},
                     {"keyUsages", json::array({{{"bit", 9}, {"required", true}}})}, {"subLists", json::array()}}}}});
         },
         DecodedFine{}},
        {"services not an array", [](json& j) { j["services"] = json::object(); },
         JsonFault{Kind::typeMismatch, "expected an array"}},
    };
    // Parsing the encoded text once gives a tree that is cheap to copy and edit. When dumped, its
    // keys come out in alphabetical order and not in the encoder's order, so the "unchanged" case
    // also shows that the decoder does not depend on key order.
    const auto base = json::parse(validPayload().encode());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one edit from leaking into the next.
        auto document = base;
        c.change(document);
        expectOutcome(decodeOutcome(document.dump()), c.expected);
    }
}

TEST(TrustSnapshotJson, RefusesWhatIsNotPlainJson) {
    const auto base = validPayload().encode();
    struct Case {
        const char* name;
        std::string text;
        std::string description;
    };
    // Cutting off the last character of base removes the closing brace. The deep duplicate case
    // then adds an unknown key "x" and closes the root again, so repeated keys are refused even in
    // parts the decoder would otherwise ignore. The last two texts hold bytes that are not legal
    // UTF-8: an overlong form of "/" and the surrogate U+D800 written as three bytes.
    const Case cases[] = {
        {"empty", "", ""},
        {"trailing bytes", base + "x", ""},
        {"truncated", base.substr(0, base.size() - 1), ""},
        {"array root", "[]", "expected an object"},
        {"duplicate key", R"({"formatVersion":1,"formatVersion":1})", "duplicate key: formatVersion"},
        {"duplicate key deep", base.substr(0, base.size() - 1) + R"(,"x":{"a":1,"a":2}})", "duplicate key: a"},
        {"lone surrogate escape", R"({"formatVersion":1,"issuer":"\ud800"})", ""},
        {"invalid UTF-8", "{\"formatVersion\":1,\"issuer\":\"\xc0\xaf\"}", ""},
        {"encoded surrogate", "{\"formatVersion\":1,\"issuer\":\"\xed\xa0\x80\"}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = decodeOutcome(c.text);
        ASSERT_TRUE(std::holds_alternative<JsonFault>(outcome));
        const auto& fault = std::get<JsonFault>(outcome);
        // "[]" is sound JSON with the wrong root, so its fault is about the type; the other texts
        // fail as JSON.
        if (std::string(c.name) == "array root") {
            EXPECT_EQ(fault.kind, Kind::typeMismatch);
        } else {
            EXPECT_EQ(fault.kind, Kind::notJson);
        }
        // Here the expected words may stand anywhere in the description, and an empty expectation
        // is found at position 0 in whatever text there is.
        EXPECT_NE(fault.description.find(c.description), std::string::npos) << fault.description;
    }
}

TEST(TrustSnapshotJson, DeepNestingCostsNothingAndTheCriteriaGuardStopsAtLevelThirty) {
    // 4 MiB of "[": refused by the nesting cap without recursion.
    const std::string brackets(4u << 20, '[');
    const auto outcome = decodeOutcome(brackets);
    ASSERT_TRUE(std::holds_alternative<JsonFault>(outcome));
    EXPECT_EQ(std::get<JsonFault>(outcome).kind, Kind::notJson);

    auto nested = [](int levels) {
        json criteria = {{"assertion", "all"}, {"policySets", json::array()}, {"keyUsages", json::array()},
                         {"subLists", json::array()}};
        // Starts at 1 because the innermost list is already one level: nested(3) wraps it twice.
        // The new object copies the old criteria before the assignment replaces it.
        for (int i = 1; i < levels; ++i) {
            criteria = {{"assertion", "all"}, {"policySets", json::array()}, {"keyUsages", json::array()},
                        {"subLists", json::array({criteria})}};
        }
        auto document = json::parse(validPayload().encode());
        document["services"][0]["history"][0]["qualifiers"] =
            json::array({{{"qualifierUri", "u"}, {"criteria", criteria}}});
        return document.dump();
    };
    // 29 levels decode and 30 do not. This guard belongs to decoding and is separate from the
    // schema's own depth limit of 4, which would refuse both.
    expectOutcome(decodeOutcome(nested(29)), DecodedFine{});
    expectOutcome(decodeOutcome(nested(30)), TrustSnapshotErrorReason::limitExceeded);
}

TEST(TrustSnapshotJson, EncodeThenDecodeGivesAnEqualPayload) {
    const auto rich = test::richPayload();
    const auto text = rich.encode();
    EXPECT_EQ(TrustSnapshotPayload::decode(text), rich);
    // These 36 characters fix the start of the output, with the format version as the first key.
    EXPECT_EQ(text.substr(0, 36), R"({"formatVersion":1,"snapshotVersion")");
    // The bytes 0xAB and 0xCD are written as lower-case digits.
    EXPECT_NE(text.find(R"("subjectKeyIdentifier":"abcd")"), std::string::npos);
    // The rich payload has an interval without an end, and its key is left out instead of being
    // written as null.
    EXPECT_EQ(text.find("endExclusive\":null"), std::string::npos);
    // The closing brace is part of the searched text, so purposes must be the last key of the
    // service.
    EXPECT_NE(text.find(R"("supplyPoints":["http://a.test/crl","http://b.test/ocsp"],"purposes":["signatures","web-sites"]})"),
              std::string::npos);
    // No purposes stated: no key.
    EXPECT_EQ(test::validPayload().encode().find("purposes"), std::string::npos);

    const auto shipped = test::readFile(TESK_SOURCE_DIR "/trust/data/qualification-snapshot.json");
    const auto decoded = TrustSnapshotPayload::decode(shipped);
    // Compares payloads and not texts, so the spacing of the shipped file has no influence.
    EXPECT_EQ(TrustSnapshotPayload::decode(decoded.encode()), decoded);
    // Every shipped service says what it is for; 95 are for seals (and web sites) without signatures.
    EXPECT_TRUE(std::ranges::none_of(decoded.services, [](const auto& s) { return s.purposes.empty(); }));
    // The number is tied to the shipped data. A new snapshot file may need a new count even when
    // the code is unchanged.
    EXPECT_EQ(std::ranges::count_if(decoded.services,
                                    [](const auto& s) {
                                        return s.excludesSignatures() &&
                                               std::ranges::find(s.purposes, TrustService::Purpose::seals) !=
                                                   s.purposes.end();
                                    }),
              95);
}

} // namespace
} // namespace tesk
