/*
 * Builds the sample payloads on which the snapshot tests rest. A small valid payload is the base
 * that tests copy and spoil in one place, and the rich one starts from it and adds the optional
 * parts. Both are kept in canonical order, so validation accepts them unchanged, and tests rely on
 * the positions of their sources and services.
 */
#include "trust/tests/TrustSnapshotFixtures.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tesk::test {

// Throws on text that does not parse, so a typing error in a test shows its own text instead of
// reading an empty optional.
TrustInstant instantAt(const char* text) {
    const auto parsed = TrustInstant::parse(text);
    if (!parsed) {
        throw std::invalid_argument(text);
    }
    return *parsed;
}

TrustBytes digestOf(std::uint8_t fill) { return TrustBytes(32, fill); }

// The fill goes into the first digest alone; the second is 0xEE bytes in each service. Services
// made here with the same type therefore sort by their fill.
TrustService serviceWith(std::uint8_t fill, TrustService::ServiceType type) {
    return TrustService{
        .serviceType = type,
        .territory = "CZ",
        .providerName = "Provider",
        .serviceName = "Service",
        .identities = {{digestOf(fill), digestOf(0xEE), std::nullopt}},
        .history = {{"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted", instantAt("2020-01-01T00:00:00Z"),
                     std::nullopt, {}}},
        .supplyPoints = {},
    };
}

// Order matters here: the LOTL source comes before the TSL source, and service 0x10 before 0x20.
// validFrom equals generatedAt, the earliest start the rules allow.
TrustSnapshotPayload validPayload() {
    return TrustSnapshotPayload{
        .snapshotVersion = 7,
        .issuer = "Tesk test",
        .policyVersion = "test-1",
        .generatedAt = instantAt("2026-01-01T00:00:00Z"),
        .validFrom = instantAt("2026-01-01T00:00:00Z"),
        .validUntil = instantAt("2026-07-01T00:00:00Z"),
        .sources = {{TrustSnapshotSource::Role::lotl, "EU", "https://example.test/lotl.xml", 390,
                     instantAt("2025-12-01T00:00:00Z"), instantAt("2026-06-01T00:00:00Z"), digestOf(1)},
                    {TrustSnapshotSource::Role::tsl, "CZ", "https://example.test/cz.xml", 181,
                     instantAt("2025-12-01T00:00:00Z"), instantAt("2026-06-01T00:00:00Z"), digestOf(2)}},
        .services = {serviceWith(0x10), serviceWith(0x20)},
    };
}

TrustSnapshotPayload richPayload() {
    auto payload = validPayload();
    auto& service = payload.services[0];
    service.territory = "EL";
    // Non-ASCII letters, quotes and a backslash make the encoder prove its escaping.
    service.providerName = "Ελληνικό \"quoted\" \\ name";
    service.identities.push_back({digestOf(0x11), digestOf(0x12), TrustBytes{0xAB, 0xCD}});
    service.supplyPoints = {"http://a.test/crl", "http://b.test/ocsp"};
    service.purposes = {TrustService::Purpose::signatures, TrustService::Purpose::webSites};
    TrustCriteriaList inner{TrustCriteriaList::Assertion::none, {}, {{5, true}}, {}};
    // The lists are already in canonical order. Identifiers compare as text, so "1.2.10" stands
    // before "1.2.9" because '1' is below '9', and key usages run by bit and then false before
    // true.
    TrustCriteriaList criteria{TrustCriteriaList::Assertion::atLeastOne,
                               {{"0.4.0.194112.1.2"}, {"1.2.10", "1.2.9"}},
                               {{0, false}, {0, true}, {1, true}},
                               {inner}};
    // The first interval ends at the very instant the second begins, as a history without gaps
    // requires. The second has no end and so has to be last.
    service.history = {
        {"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accredited", instantAt("2010-01-01T00:00:00Z"),
         instantAt("2016-07-01T00:00:00Z"),
         {{"http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/QCNoSSCD", criteria}}},
        {"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted", instantAt("2016-07-01T00:00:00Z"),
         std::nullopt,
         {{"http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/QCStatement", std::nullopt},
          {"http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/QCWithQSCD", criteria}}},
    };
    // The order still holds, because the type is compared before the digest and qtst ranks after
    // caQc.
    payload.services[1].serviceType = TrustService::ServiceType::qtst;
    return payload;
}

std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes as stored, which matters to tests that compute a digest over
    // them.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace tesk::test
