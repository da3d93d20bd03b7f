/*
 * Checks the schema rules for a decoded snapshot, the limits they use, the byte keys that define
 * canonical order and the function that puts a payload into that order. Table cases take a fresh
 * valid payload, apply one change and compare the reason for refusal, where no value means
 * accepted. Several cases carry two faults on purpose, to fix which rule answers first. The last
 * tests sort a shuffled payload back into order and validate the shipped snapshot.
 */
#include "trust/TrustSnapshotError.hpp"
#include "trust/TrustSnapshotSchema.hpp"
#include "trust/tests/TrustSnapshotFixtures.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tesk {
namespace {

using R = TrustSnapshotErrorReason;
using A = TrustCriteriaList::Assertion;
using test::digestOf;
using test::instantAt;
using test::serviceWith;
using test::validPayload;

// Turns the thrown reason into a value, with nullopt for a payload that passes. Exceptions of
// other types go through and fail the test. Tests may pass their own limits in place of the
// standard ones.
std::optional<R> validationOutcome(const TrustSnapshotPayload& payload,
                                   const TrustSnapshotLimits& limits = TrustSnapshotLimits::standard) {
    try {
        TrustSnapshotSchema::validate(payload, limits);
        return std::nullopt;
    } catch (const TrustSnapshotError& error) {
        return error.reason;
    }
}

// Sources made here differ just in territory and URI, so these two fields alone decide their
// order. Two calls with the same arguments give equal sources, which the rules refuse.
TrustSnapshotSource tslSource(const char* territory, const char* uri) {
    return {TrustSnapshotSource::Role::tsl, territory, uri, 1, instantAt("2025-01-01T00:00:00Z"),
            instantAt("2025-06-01T00:00:00Z"), digestOf(3)};
}

TrustCriteriaList emptyList(A assertion = A::all) { return {assertion, {}, {}, {}}; }

// The depth counts the outermost list: nestedLists(1) is a single empty list, and nestedLists(4)
// wraps it three times, which is the deepest form allowed. The depth must be at least 1 to mean
// what it says.
TrustCriteriaList nestedLists(int depth) {
    auto list = emptyList();
    for (int i = 1; i < depth; ++i) {
        list = TrustCriteriaList{A::all, {}, {}, {list}};
    }
    return list;
}

// The first service's first interval gets one qualifier with these criteria.
void setCriteria(TrustSnapshotPayload& p, TrustCriteriaList criteria) {
    // Replaces the qualifiers instead of adding one, so the criteria are the one thing under test.
    // The payload needs a first service with a first interval.
    p.services[0].history[0].qualifiers = {{"http://q.test/a", std::move(criteria)}};
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

TEST(TrustSnapshotSchema, RulesAsATable) {
    using Change = std::function<void(TrustSnapshotPayload&)>;
    struct Case {
        const char* name;
        Change change;
        std::optional<R> expected;
    };
    const std::string uri1024 = "https://x.test/" + repeated('a', 1024 - 15);
    // Limits are inclusive, so cases often come in pairs on either side of one. Lists must be in
    // strictly ascending order, which makes a repeated entry a fault of order as well. Territories
    // are two capital ASCII letters, and the LOTL source must carry "EU": "DE" has the right form
    // and fails as not canonical, while "eu" fails as malformed. Names may hold accents, but in
    // their precomposed form.
    const Case cases[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"no services", [](auto& p) { p.services.clear(); }, std::nullopt},
        {"only the LOTL source", [](auto& p) { p.sources.erase(p.sources.begin() + 1, p.sources.end()); }, std::nullopt},
        // Header and window.
        {"empty issuer", [](auto& p) { p.issuer = ""; }, R::malformedString},
        {"issuer with a tab", [](auto& p) { p.issuer = "a\tb"; }, R::malformedString},
        {"policy version with U+0085", [](auto& p) { p.policyVersion = "a\xc2\x85"; }, R::malformedString},
        {"validFrom = generatedAt passes", [](auto& p) { p.validFrom = p.generatedAt; }, std::nullopt},
        {"validFrom = validUntil", [](auto& p) { p.validFrom = p.validUntil; }, R::invalidValidityWindow},
        {"window before sources are looked at",
         [](auto& p) {
             // Both faults are present, and the answer must be the window, so the header is
             // checked before the sources.
             p.validFrom = p.validUntil;
             p.sources.clear();
         },
         R::invalidValidityWindow},
        {"generatedAt after validFrom", [](auto& p) { p.generatedAt = instantAt("2026-02-01T00:00:00Z"); },
         R::invalidValidityWindow},
        // Sources.
        {"64 sources",
         [](auto& p) {
             // Keeps the LOTL source and adds 63 others to reach the limit of 64. Numbering from
             // 100 gives each URI three digits, so text order equals counting order.
             p.sources.erase(p.sources.begin() + 1, p.sources.end());
             for (int i = 0; i < 63; ++i) {
                 p.sources.push_back(tslSource("CZ", ("https://s.test/" + std::to_string(100 + i)).c_str()));
             }
         },
         std::nullopt},
        {"65 sources",
         [](auto& p) {
             // One more than above, 1 + 64 = 65. The list is otherwise in order, which leaves the
             // count as the only fault.
             p.sources.erase(p.sources.begin() + 1, p.sources.end());
             for (int i = 0; i < 64; ++i) {
                 p.sources.push_back(tslSource("CZ", ("https://s.test/" + std::to_string(100 + i)).c_str()));
             }
         },
         R::limitExceeded},
        {"no sources", [](auto& p) { p.sources.clear(); }, R::sourcesNotCanonical},
        {"first source tsl", [](auto& p) { p.sources[0].role = TrustSnapshotSource::Role::tsl; },
         R::sourcesNotCanonical},
        {"second lotl", [](auto& p) { p.sources[1].role = TrustSnapshotSource::Role::lotl; }, R::sourcesNotCanonical},
        {"equal tsl sources", [](auto& p) { p.sources.push_back(p.sources[1]); }, R::sourcesNotCanonical},
        {"FR before DE",
         [](auto& p) {
             // Both sources are well formed; they fail because "FR" sorts after "DE".
             p.sources[1] = tslSource("FR", "https://fr.test");
             p.sources.push_back(tslSource("DE", "https://de.test"));
         },
         R::sourcesNotCanonical},
        {"same territory, URIs ascending",
         [](auto& p) { p.sources.push_back(tslSource("CZ", "https://example.test/cz2.xml")); }, std::nullopt},
        {"lotl territory DE", [](auto& p) { p.sources[0].territory = "DE"; }, R::sourcesNotCanonical},
        {"lotl territory eu", [](auto& p) { p.sources[0].territory = "eu"; }, R::malformedTerritory},
        {"lotl territory E", [](auto& p) { p.sources[0].territory = "E"; }, R::malformedTerritory},
        {"lotl territory EUR", [](auto& p) { p.sources[0].territory = "EUR"; }, R::malformedTerritory},
        {"lotl territory \xc3\x89" "1", [](auto& p) { p.sources[0].territory = "\xc3\x89" "1"; },
         R::malformedTerritory},
        {"URI of 1024 bytes", [&](auto& p) { p.sources[0].uri = uri1024; }, std::nullopt},
        {"URI of 1025 bytes", [&](auto& p) { p.sources[0].uri = uri1024 + "a"; }, R::malformedString},
        {"empty URI", [](auto& p) { p.sources[0].uri = ""; }, R::malformedString},
        {"URI with a non-ASCII letter", [](auto& p) { p.sources[0].uri = "https://\xc3\xa9.test"; },
         R::malformedString},
        {"URI with a tab", [](auto& p) { p.sources[0].uri = "https://a.test/\t"; }, R::malformedString},
        {"URI with U+0085", [](auto& p) { p.sources[0].uri = "https://a.test/\xc2\x85"; }, R::malformedString},
        {"source digest of 31 bytes", [](auto& p) { p.sources[0].sha256.pop_back(); }, R::malformedValue},
        {"source digest of 33 bytes", [](auto& p) { p.sources[1].sha256.push_back(0); }, R::malformedValue},
        // Services.
        {"1025 services",
         [](auto& p) {
             // The index is written into the first two digest bytes, high byte first, so the keys
             // are distinct and ascending: 255 gives 00 FF, 256 gives 01 00 and 1024 gives 04 00.
             // With one byte they would repeat after 256 services.
             p.services.clear();
             for (int i = 0; i < 1025; ++i) {
                 auto s = serviceWith(0);
                 s.identities[0].certificateSha256[0] = static_cast<std::uint8_t>(i >> 8);
                 s.identities[0].certificateSha256[1] = static_cast<std::uint8_t>(i);
                 p.services.push_back(s);
             }
         },
         R::limitExceeded},
        {"decomposed accent in provider name", [](auto& p) { p.services[0].providerName = "Cafe\xcc\x81"; },
         R::malformedString},
        {"malformed UTF-8 in provider name", [](auto& p) { p.services[0].providerName = "Caf\xc3"; },
         R::malformedString},
        {"precomposed accent in provider name", [](auto& p) { p.services[0].providerName = "Caf\xc3\xa9"; },
         std::nullopt},
        {"service territory cz", [](auto& p) { p.services[0].territory = "cz"; }, R::malformedTerritory},
        {"two caQc services share a first certificate",
         [](auto& p) { p.services[1].identities[0].certificateSha256 = digestOf(0x10); },
         R::duplicateServiceIdentity},
        {"same certificate under caQc and qtst",
         [](auto& p) {
             // The type is part of a service's identity, so the same certificate may appear once
             // under each type. With the same type it is a duplicate.
             p.services[1] = serviceWith(0x10, TrustService::ServiceType::qtst);
         },
         std::nullopt},
        {"certificate repeated inside one service",
         [](auto& p) { p.services[0].identities.push_back(p.services[0].identities[0]); }, R::servicesNotCanonical},
        {"service keys descend", [](auto& p) { std::swap(p.services[0], p.services[1]); }, R::servicesNotCanonical},
        {"qtst before caQc",
         [](auto& p) { p.services[0].serviceType = TrustService::ServiceType::qtst; }, R::servicesNotCanonical},
        {"no identities", [](auto& p) { p.services[0].identities.clear(); }, R::servicesNotCanonical},
        {"no history", [](auto& p) { p.services[0].history.clear(); }, R::servicesNotCanonical},
        {"17 identities and no history",
         [](auto& p) {
             // The list is over the limit of 16 too, yet the answer is servicesNotCanonical and
             // not limitExceeded, which fixes the order of these checks.
             p.services[0].identities.resize(17, p.services[0].identities[0]);
             p.services[0].history.clear();
         },
         R::servicesNotCanonical},
        {"17 identities",
         [](auto& p) {
             // The digests run from 0x10 to 0x20, ascending and distinct, so the count of 17 is
             // what fails.
             auto& ids = p.services[0].identities;
             for (int i = 1; i < 17; ++i) {
                 ids.push_back({digestOf(static_cast<std::uint8_t>(0x10 + i)), digestOf(0), std::nullopt});
             }
             // The last identity above has the digest 0x20, the same as the second service in the
             // base payload. Moving that service to 0x30 removes the overlap and keeps the
             // services in order.
             p.services[1] = serviceWith(0x30);
         },
         R::limitExceeded},
        {"17 supply points",
         [](auto& p) {
             for (int i = 0; i < 17; ++i) {
                 // Numbers from 10 to 26 all have two digits, so the points are in text order and
                 // just their count is wrong.
                 p.services[0].supplyPoints.push_back("http://p.test/" + std::to_string(10 + i));
             }
         },
         R::limitExceeded},
        {"empty subject key identifier", [](auto& p) { p.services[0].identities[0].subjectKeyIdentifier = TrustBytes{}; },
         R::malformedValue},
        {"64-byte subject key identifier",
         [](auto& p) { p.services[0].identities[0].subjectKeyIdentifier = TrustBytes(64, 1); }, std::nullopt},
        {"65-byte subject key identifier",
         [](auto& p) { p.services[0].identities[0].subjectKeyIdentifier = TrustBytes(65, 1); }, R::malformedValue},
        {"SPKI digest of 31 bytes", [](auto& p) { p.services[0].identities[0].subjectPublicKeyInfoSha256.pop_back(); },
         R::malformedValue},
        // History.
        {"history [a,b) [b,c) [c,open)",
         [](auto& p) {
             auto& h = p.services[0].history;
             // Copied before h is replaced, because the assignment below destroys the interval it
             // comes from.
             auto status = h[0].statusUri;
             // Each end equals the next start. Ends are exclusive, so the instant 2012-01-01
             // belongs to the second interval alone and no moment is covered twice or missed.
             h = {{status, instantAt("2010-01-01T00:00:00Z"), instantAt("2012-01-01T00:00:00Z"), {}},
                  {status, instantAt("2012-01-01T00:00:00Z"), instantAt("2014-01-01T00:00:00Z"), {}},
                  {status, instantAt("2014-01-01T00:00:00Z"), std::nullopt, {}}};
         },
         std::nullopt},
        {"history with a gap",
         [](auto& p) {
             auto& h = p.services[0].history;
             auto status = h[0].statusUri;
             // Nothing covers the year between 2012 and 2013, and the rules do not accept a hole
             // in the history.
             h = {{status, instantAt("2010-01-01T00:00:00Z"), instantAt("2012-01-01T00:00:00Z"), {}},
                  {status, instantAt("2013-01-01T00:00:00Z"), std::nullopt, {}}};
         },
         R::historyNotContiguous},
        {"open interval not last",
         [](auto& p) {
             auto& h = p.services[0].history;
             // The copy has no end either, so the first open interval is now followed by another.
             h.push_back(h[0]);
         },
         R::historyNotContiguous},
        {"empty interval [a,a)",
         [](auto& p) { p.services[0].history[0].endExclusive = p.services[0].history[0].startInclusive; },
         R::historyNotContiguous},
        {"single closed interval",
         [](auto& p) { p.services[0].history[0].endExclusive = instantAt("2021-01-01T00:00:00Z"); }, std::nullopt},
        {"status URI not ASCII",
         [](auto& p) { p.services[0].history[0].statusUri = "http://\xc3\xa9.test"; }, R::malformedString},
        {"33 qualifiers",
         [](auto& p) {
             // One above the limit of 32, again with numbers of equal length so that the order is
             // right.
             for (int i = 0; i < 33; ++i) {
                 p.services[0].history[0].qualifiers.push_back({"http://q.test/" + std::to_string(10 + i), std::nullopt});
             }
         },
         R::limitExceeded},
        {"repeated qualifier",
         [](auto& p) {
             // Equal neighbours are not strictly ascending, so the repeat is refused under the
             // ordering rule.
             p.services[0].history[0].qualifiers = {{"http://q.test/a", std::nullopt}, {"http://q.test/a", std::nullopt}};
         },
         R::qualifiersNotCanonical},
        {"unordered supply points",
         [](auto& p) { p.services[0].supplyPoints = {"http://b.test", "http://a.test"}; }, R::servicesNotCanonical},
        {"repeated supply points",
         [](auto& p) { p.services[0].supplyPoints = {"http://a.test", "http://a.test"}; }, R::servicesNotCanonical},
        {"purposes in order", [](auto& p) { p.services[0].purposes = {TrustService::Purpose::signatures, TrustService::Purpose::seals}; },
         std::nullopt},
        {"unordered purposes",
         [](auto& p) { p.services[0].purposes = {TrustService::Purpose::seals, TrustService::Purpose::signatures}; },
         R::servicesNotCanonical},
        {"repeated purpose",
         [](auto& p) { p.services[0].purposes = {TrustService::Purpose::seals, TrustService::Purpose::seals}; },
         R::servicesNotCanonical},
        {"supply point not ASCII",
         [](auto& p) { p.services[0].supplyPoints = {"http://\xc3\xa9.test"}; }, R::malformedString},
        // Criteria.
        {"empty criteria list", [](auto& p) { setCriteria(p, emptyList(A::none)); }, std::nullopt},
        {"criteria four levels deep", [](auto& p) { setCriteria(p, nestedLists(4)); }, std::nullopt},
        {"criteria five levels deep", [](auto& p) { setCriteria(p, nestedLists(5)); }, R::criteriaNotCanonical},
        {"empty policy set", [](auto& p) { setCriteria(p, {A::all, {{}}, {}, {}}); }, R::criteriaNotCanonical},
        {"33 object identifiers",
         [](auto& p) {
             // The identifiers run from 1.2.100 to 1.2.132, well formed and in order, so the set
             // is refused for its size of 33.
             std::vector<std::string> set;
             for (int i = 0; i < 33; ++i) {
                 set.push_back("1.2." + std::to_string(100 + i));
             }
             setCriteria(p, {A::all, {set}, {}, {}});
         },
         R::limitExceeded},
        {"object identifier of 1025 bytes",
         [](auto& p) { setCriteria(p, {A::all, {{"1." + repeated('1', 1023)}}, {}, {}}); }, R::limitExceeded},
        {"1.2.10 before 1.2.9", [](auto& p) { setCriteria(p, {A::all, {{"1.2.10", "1.2.9"}}, {}, {}}); },
         std::nullopt},
        {"1.2.9 before 1.2.10", [](auto& p) { setCriteria(p, {A::all, {{"1.2.9", "1.2.10"}}, {}, {}}); },
         R::criteriaNotCanonical},
        {"[1.2] < [1.2, 1.3] < [1.3]",
         [](auto& p) { setCriteria(p, {A::all, {{"1.2"}, {"1.2", "1.3"}, {"1.3"}}, {}, {}}); }, std::nullopt},
        {"[1.2, 1.3] before [1.2]",
         [](auto& p) { setCriteria(p, {A::all, {{"1.2", "1.3"}, {"1.2"}}, {}, {}}); }, R::criteriaNotCanonical},
        {"33 policy sets",
         [](auto& p) {
             TrustCriteriaList list{A::all, {}, {}, {}};
             for (int i = 0; i < 33; ++i) {
                 // Each set holds one identifier. The sets ascend with it, so the number of sets
                 // is the only thing out of bounds.
                 list.policySets.push_back({"1.2." + std::to_string(100 + i)});
             }
             setCriteria(p, list);
         },
         R::limitExceeded},
        {"key usages (0,false) (0,true)", [](auto& p) { setCriteria(p, {A::all, {}, {{0, false}, {0, true}}, {}}); },
         std::nullopt},
        {"key usages (0,true) (0,false)", [](auto& p) { setCriteria(p, {A::all, {}, {{0, true}, {0, false}}, {}}); },
         R::criteriaNotCanonical},
        {"key usage bit 9", [](auto& p) { setCriteria(p, {A::all, {}, {{9, true}}, {}}); }, R::malformedKeyUsage},
        {"ten key usages",
         [](auto& p) {
             // Five bits, each with false and then true, make ten valid and ordered entries, one
             // above the limit of 9. Using both values reaches the limit without leaving the legal
             // bits.
             TrustCriteriaList list{A::all, {}, {}, {}};
             for (std::uint8_t bit = 0; bit < 5; ++bit) {
                 list.keyUsages.push_back({bit, false});
                 list.keyUsages.push_back({bit, true});
             }
             setCriteria(p, list);
         },
         R::limitExceeded},
        {"two equal sub-lists", [](auto& p) { setCriteria(p, {A::all, {}, {}, {emptyList(), emptyList()}}); },
         R::criteriaNotCanonical},
        {"sub-lists by sort key",
         [](auto& p) { setCriteria(p, {A::all, {}, {}, {emptyList(A::all), emptyList(A::none)}}); }, std::nullopt},
        {"sub-lists against their sort key",
         [](auto& p) { setCriteria(p, {A::all, {}, {}, {emptyList(A::none), emptyList(A::all)}}); },
         R::criteriaNotCanonical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new payload for each case, because the changes edit it in place.
        auto payload = validPayload();
        c.change(payload);
        EXPECT_EQ(validationOutcome(payload), c.expected);
    }
}

TEST(TrustSnapshotSchema, ObjectIdentifierRule) {
    // An identifier needs at least two numbers joined by single dots. A number may not begin with
    // 0 unless it is 0 itself, so "1.0" passes and "1.02" fails. The long number does not fit in
    // 64 bits and still passes, so the check has to work on the text and not on a converted value.
    const std::pair<const char*, bool> cases[] = {
        {"0.4.0.1", true}, {"2.999999999999999999999", true}, {"1", false},   {"1..2", false}, {".1.2", false},
        {"1.2.", false},   {"1.02", false},                   {"1.2a", false}, {"", false},     {"1.0", true},
    };
    for (const auto& [oid, passes] : cases) {
        SCOPED_TRACE(oid);
        auto payload = validPayload();
        setCriteria(payload, {A::all, {{oid}}, {}, {}});
        // The explicit optional is needed because the two branches of the conditional must have a
        // common type.
        EXPECT_EQ(validationOutcome(payload), passes ? std::nullopt : std::optional(R::malformedOid));
    }
}

TEST(TrustSnapshotSchema, LimitsAndSortKeys) {
    // The values are written out so that changing a limit has to be a deliberate step here as
    // well: a looser or tighter limit changes which snapshots are accepted.
    const auto& limits = TrustSnapshotLimits::standard;
    EXPECT_EQ(limits.maximumSnapshotBytes, 4194304);
    EXPECT_EQ(limits.maximumStringBytes, 1024);
    EXPECT_EQ(limits.maximumSourceCount, 64);
    EXPECT_EQ(limits.maximumServiceCount, 1024);
    EXPECT_EQ(limits.maximumIdentitiesPerService, 16);
    EXPECT_EQ(limits.maximumIntervalsPerService, 64);
    EXPECT_EQ(limits.maximumQualifiersPerInterval, 32);
    EXPECT_EQ(limits.maximumPolicySetsPerCriteria, 32);
    EXPECT_EQ(limits.maximumOidsPerPolicySet, 32);
    EXPECT_EQ(limits.maximumKeyUsagesPerCriteria, 9);
    EXPECT_EQ(limits.maximumSubListsPerCriteria, 32);
    EXPECT_EQ(limits.maximumCriteriaDepth, 4);
    EXPECT_EQ(limits.maximumSupplyPointsPerService, 16);
    auto other = limits;
    // Changes one member to show that comparing two sets of limits notices it.
    other.maximumSupplyPointsPerService = 17;
    EXPECT_NE(other, limits);
    // Tighter limits are honoured.
    auto tight = limits;
    // The base payload has two services, so a maximum of one must refuse it. This shows that
    // validation uses the limits it is given and not the standard ones.
    tight.maximumServiceCount = 1;
    EXPECT_EQ(validationOutcome(validPayload(), tight), R::limitExceeded);

    // The key of an empty list is 13 bytes: the number of the assertion, 1 for all, and then three
    // counts of four bytes each, for policy sets, key usages and sub-lists.
    EXPECT_EQ(TrustSnapshotSchema::criteriaSortKey(emptyList()),
              (TrustBytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Traced through the key: 3 for none; 1 policy set with 1 identifier of length 3, "1.2"; 1 key
    // usage, bit 1 and required 1; 1 sub-list, followed by that list's own key, which starts with
    // 2 for atLeastOne. Counts and lengths are written high byte first, so comparing keys byte by
    // byte puts the smaller number first.
    const TrustCriteriaList list{A::none, {{"1.2"}}, {{1, true}}, {emptyList(A::atLeastOne)}};
    EXPECT_EQ(TrustSnapshotSchema::criteriaSortKey(list),
              (TrustBytes{3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, '1', '.', '2', 0, 0, 0, 1, 1, 1, 0, 0, 0, 1,
                          2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // These numbers go into the sort keys, so renumbering a value would change the canonical order
    // of snapshots. Numbers without a value, such as 0 and 4 below, give an empty result.
    EXPECT_EQ(trustEnumFromRawNumber<TrustService::ServiceType>(2), TrustService::ServiceType::qtst);
    EXPECT_EQ(trustEnumFromRawNumber<TrustCriteriaList::Assertion>(3), A::none);
    EXPECT_EQ(trustEnumFromRawNumber<TrustSnapshotSource::Role>(1), TrustSnapshotSource::Role::lotl);
    EXPECT_FALSE(trustEnumFromRawNumber<TrustSnapshotSource::Role>(0));
    EXPECT_FALSE(trustEnumFromRawNumber<TrustCriteriaList::Assertion>(4));
    auto service = serviceWith(0x42, TrustService::ServiceType::qtst);
    auto key = TrustSnapshotSchema::serviceSortKey(service);
    // One byte for the type, 2 for qtst, and the 32 bytes of the first identity's certificate
    // digest.
    EXPECT_EQ(key.size(), 33u);
    EXPECT_EQ(key[0], 2);
    EXPECT_EQ(key[1], 0x42);
    service.identities.clear();
    // A service without identities still gets a key, made of the type alone, so sorting works on a
    // payload that validation will refuse later.
    EXPECT_EQ(TrustSnapshotSchema::serviceSortKey(service), TrustBytes{2});
}

TEST(TrustSnapshotSchema, CanonicalizingSettlesOrderOnly) {
    const auto valid = test::richPayload();
    ASSERT_EQ(validationOutcome(valid), std::nullopt);
    // A payload already in order must come back unchanged.
    EXPECT_EQ(TrustSnapshotSchema::canonicalized(valid), valid);

    auto shuffled = valid;
    // "AT" belongs before "CZ", so adding it at the end is already out of order. The reversal then
    // also moves the LOTL source from the first place to the last.
    shuffled.sources.push_back(tslSource("AT", "https://at.test"));
    std::reverse(shuffled.sources.begin(), shuffled.sources.end());
    std::reverse(shuffled.services.begin(), shuffled.services.end());
    // After the reversal the rich service is at index 1. The steps below depend on each other in
    // the same way, since each index refers to the list as already reversed.
    auto& service = shuffled.services[1];
    std::reverse(service.identities.begin(), service.identities.end());
    std::reverse(service.history.begin(), service.history.end());
    std::reverse(service.supplyPoints.begin(), service.supplyPoints.end());
    std::reverse(service.purposes.begin(), service.purposes.end());
    // This is now the later interval, the one with two qualifiers.
    auto& qualifiers = service.history[0].qualifiers;
    std::reverse(qualifiers.begin(), qualifiers.end());
    // Reversing the qualifiers has brought the one with criteria to the front. The other has none,
    // and reading through its empty optional would be undefined.
    auto& criteria = *qualifiers[0].criteria;
    std::reverse(criteria.policySets.begin(), criteria.policySets.end());
    // Index 0 is now the set with two identifiers; the other set has one, and reversing it would
    // change nothing.
    std::reverse(criteria.policySets[0].begin(), criteria.policySets[0].end());
    std::reverse(criteria.keyUsages.begin(), criteria.keyUsages.end());
    // Adds a second sub-list, so that sub-lists are sorted too. Its key is the lower one: both
    // begin with 3 and no policy sets, and then 0 key usages stands before 1.
    criteria.subLists.insert(criteria.subLists.begin(), emptyList(A::none));
    // Makes sure the shuffling did break the rules, since the check after sorting would otherwise
    // prove nothing.
    ASSERT_NE(validationOutcome(shuffled), std::nullopt);
    const auto fixed = TrustSnapshotSchema::canonicalized(shuffled);
    EXPECT_EQ(validationOutcome(fixed), std::nullopt);
    // The LOTL source is back in front, followed by the others by territory, "AT" before "CZ".
    EXPECT_EQ(fixed.sources[1].territory, "AT");

    // A fault that is not an order survives.
    auto gap = valid;
    // The first interval now ends in 2015 while the next starts in July 2016. Sorting cannot close
    // that gap and must not hide it.
    gap.services[0].history[0].endExclusive = instantAt("2015-01-01T00:00:00Z");
    EXPECT_EQ(validationOutcome(TrustSnapshotSchema::canonicalized(gap)), R::historyNotContiguous);
}

TEST(TrustSnapshotSchema, ShippedSnapshotPassesAndItsCertificatesMatchItsIdentities) {
    const auto text = test::readFile(TESK_SOURCE_DIR "/trust/data/qualification-snapshot.json");
    ASSERT_LE(text.size(), 4194304u);
    const auto payload = TrustSnapshotPayload::decode(text);
    // Decoding accepts values that the schema refuses, such as a digest of two bytes, so the
    // shipped file has to be validated as a separate step.
    EXPECT_EQ(validationOutcome(payload), std::nullopt);
    // A lower bound, to catch a file that is valid but almost empty; a snapshot without services
    // would pass validation.
    EXPECT_GT(payload.services.size(), 500u);
    EXPECT_EQ(payload.sources.front().territory, "EU");
    EXPECT_EQ(payload.validFrom, payload.generatedAt);
    // The shipped window ends when the next update of the first source, the LOTL, is due.
    EXPECT_EQ(payload.validUntil, payload.sources.front().nextUpdate);
}

} // namespace
} // namespace tesk
