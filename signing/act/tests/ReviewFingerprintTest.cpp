/*
 * Checks the bytes that the review fingerprint is computed over, and the equality and text of the
 * requests that carry it. The first test assembles the expected bytes by hand from literals and
 * `item`, compares them with reviewFingerprintPreimage, then hashes them to compare with
 * reviewFingerprint. The job text, the digests and the signed attributes are read from the same
 * objects that go into the facts, so the test pins their place and framing, not their content. The
 * second test starts from one SigningRequest, changes a copy and looks at equality, description
 * and the SignedRevisionExpectation derived from it.
 */
#include "signing/act/tests/ActTestSupport.hpp"

#include "pdf/tests/PdfSignatureTestSupport.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using testing::fixtureFile;
using Bytes = std::vector<std::uint8_t>;

// The bytes carry no terminating zero, so an item's length counts the characters alone: "freetsa"
// becomes 0, 0, 0, 7 and then seven letters.
Bytes text(std::string_view value) { return {value.begin(), value.end()}; }

// One item: its 4-byte big-endian length, then its bytes.
Bytes item(const Bytes& bytes) {
    const auto n = bytes.size();
    Bytes out{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
              static_cast<std::uint8_t>(n)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

X509CertificateSummary certificate(const std::string& name) {
    return X509CertificateSummary(fixtureFile("certs/" + name + ".der"), CmsLimits::standard);
}

std::chrono::system_clock::time_point newYear2026() { return std::chrono::sys_days(std::chrono::year(2026) / 1 / 1); }

// One row of the layout test: the inputs of the facts first, then the bytes expected for them.
// Keeping the expected items as bytes beside the inputs means a changed raw value or item order
// shows up as a mismatch instead of changing both sides together.
struct Shape {
    std::string name;
    PadesSignatureProfile profile;
    std::optional<TimestampAuthorityHint> authority;
    std::optional<SigningClaimedCapacity> capacity;
    std::string signing;
    std::vector<std::string> intermediates;
    SigningCertificateChain::Termination termination;
    DerSignatureAlgorithm algorithm;
    // When absent, the standing still takes its place in the preimage as an item of length zero
    // (0, 0, 0, 0), so the items after it keep their positions.
    std::optional<SignatureAlgorithmPolicy::RsaKeySizeStanding> standing;
    bool tokenBacked;
    // The expected items 2 to 6 and 8 to 15, written out from the layout.
    Bytes profileItem;
    // Items 3 to 6: a one-byte flag item and a text item for the authority, then the same pair for
    // the capacity. An absent value gives flag 0 and an empty text item, nine bytes in all, so
    // absence is written out and not skipped.
    Bytes optionalItems;
    Bytes algorithmItem;
    Bytes standingItem;
    Bytes terminationItem;
    Bytes countItem;
    // A one-byte item: 1 for a token-backed identity, 0 otherwise.
    Bytes tokenItem;
};

TEST(ReviewFingerprint, PreimageItemsInOrder) {
    using T = SigningCertificateChain::Termination;
    // The two rows are opposites: the first leaves out each optional value and has a lone
    // certificate, the second fills them all in and adds an intermediate. The count item covers
    // the signing certificate too, so it is 1 in the first row and 2 in the second.
    const std::vector<Shape> setups{
        {"B-B, no authority, no capacity, one certificate", PadesSignatureProfile::baselineB, std::nullopt,
         std::nullopt, "bob", {}, T::issuerNotAvailable, DerSignatureAlgorithm::ecdsaWithSha256, std::nullopt, true,
         Bytes{0, 0, 0, 9, 'p', 'a', 'd', 'e', 's', '-', 'b', '-', 'b'},
         Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
         item(text("ecdsa-sha-256")), Bytes{0, 0, 0, 0}, item(text("issuer-not-available")),
         Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1}, Bytes{0, 0, 0, 1, 1}},
        {"B-LT with authority, capacity, an intermediate and an RSA key", PadesSignatureProfile::baselineLT,
         TimestampAuthorityHint{"freetsa"}, SigningClaimedCapacity(std::string_view("Jednatel")), "gina", {"issuing"},
         T::selfIssuedIssuerOmitted, DerSignatureAlgorithm::rsaPssWithSha256,
         SignatureAlgorithmPolicy::RsaKeySizeStanding::grandfatheredLegacySize, false,
         Bytes{0, 0, 0, 0x0A, 0x70, 0x61, 0x64, 0x65, 0x73, 0x2D, 0x62, 0x2D, 0x6C, 0x74},
         [] {
             Bytes b{0, 0, 0, 1, 1};
             append(b, item(text("freetsa")));
             append(b, Bytes{0, 0, 0, 1, 1});
             append(b, item(text("Jednatel")));
             return b;
         }(),
         item(text("rsa-pss-sha-256")), item(text("grandfathered-legacy-size")),
         item(text("self-issued-issuer-omitted")), Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 2}, Bytes{0, 0, 0, 1, 0}},
    };
    const SigningJobIdentifier job(testing::fieldName(1));
    const auto snapshot = Sha256Fingerprint::digest(text("snapshot"));
    const auto prepared = Sha256Fingerprint::digest(text("prepared"));
    for (const auto& s : setups) {
        SCOPED_TRACE(s.name);
        std::vector<X509CertificateSummary> intermediates;
        for (const auto& name : s.intermediates) {
            intermediates.push_back(certificate(name));
        }
        // The last argument, 3, appears nowhere in the expected bytes: of the chain, only the
        // termination, the certificate count and the certificates themselves enter the preimage.
        const SigningCertificateChain chain(certificate(s.signing), intermediates, s.termination, 3);
        const SelectedSignatureAlgorithm selected{s.algorithm, 1, newYear2026(), s.standing};
        std::optional<PadesClaimedCapacity> capacity;
        if (s.capacity) {
            capacity = s.capacity->capacity();
        }
        // The message digest here is a fixed filler of 32 bytes, unrelated to `prepared`. The
        // preimage takes the facts as they are given and does not compare them with each other.
        const PadesSignedAttributes attributes(Bytes(32, 0xAB), DerDigestAlgorithm::sha256, certificate(s.signing),
                                               capacity, {}, CmsLimits::standard);
        const auto preimage = reviewFingerprintPreimage(ReviewedFacts{
            job, s.profile, s.authority, s.capacity, newYear2026(), selected, chain, s.tokenBacked, snapshot, prepared,
            attributes});

        // The preimage opens with this single byte, which has no length in front of it, unlike
        // everything that follows.
        Bytes expected{0x02};
        append(expected, item(text(job.text())));
        append(expected, s.profileItem);
        append(expected, s.optionalItems);
        // An instant is written as eight bytes: the seconds since the Unix epoch as a big-endian
        // IEEE 754 double. Midnight UTC on 1 January 2026 is 1767225600 seconds, which is
        // 0x41DA556E40000000.
        const Bytes newYear{0, 0, 0, 8, 0x41, 0xDA, 0x55, 0x6E, 0x40, 0, 0, 0};
        append(expected, newYear);
        append(expected, s.algorithmItem);
        // The number 1 given as the second value of `selected`, written as an eight-byte
        // big-endian integer.
        append(expected, Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1});
        append(expected, newYear);
        append(expected, s.standingItem);
        append(expected, s.terminationItem);
        append(expected, s.countItem);
        // The signing certificate comes first and the intermediates follow in chain order, each
        // DER file as an item of its own. The count item before them fixes how many certificate
        // items there are.
        append(expected, item(fixtureFile("certs/" + s.signing + ".der")));
        for (const auto& name : s.intermediates) {
            append(expected, item(fixtureFile("certs/" + name + ".der")));
        }
        append(expected, s.tokenItem);
        append(expected, item(Bytes(snapshot.rawBytes().begin(), snapshot.rawBytes().end())));
        append(expected, item(Bytes(prepared.rawBytes().begin(), prepared.rawBytes().end())));
        // The signed attributes exactly as signed: SET OF, tag 0x31.
        const auto signedSet = attributes.derEncodedSet();
        ASSERT_EQ(signedSet.front(), 0x31);
        append(expected, item(signedSet));
        EXPECT_EQ(preimage, expected);
        EXPECT_EQ(reviewFingerprint(ReviewedFacts{job, s.profile, s.authority, s.capacity, newYear2026(), selected,
                                                  chain, s.tokenBacked, snapshot, prepared, attributes}),
                  Sha256Fingerprint::digest(expected));
    }
}

TEST(ReviewFingerprint, RequestEqualityTextAndExpectation) {
    const auto bob = certificate("bob");
    const SigningCertificateChain chain(bob, {}, SigningCertificateChain::Termination::issuerNotAvailable, 0);
    const PadesSignedAttributes attributes(Bytes(32, 1), DerDigestAlgorithm::sha256, bob, std::nullopt, {},
                                           CmsLimits::standard);
    const auto digest = Sha256Fingerprint::digest(text("x"));
    const SigningRequest request{SigningJobIdentifier(testing::fieldName(1)),
                                 PadesSignatureProfile::baselineB,
                                 std::nullopt,
                                 std::nullopt,
                                 newYear2026(),
                                 {DerSignatureAlgorithm::ecdsaWithSha256, 1, newYear2026(), std::nullopt},
                                 chain,
                                 true,
                                 digest,
                                 digest,
                                 attributes,
                                 digest};
    EXPECT_EQ(request.description(), "SigningRequest(pades-b-b, ecdsa-sha-256, capacity: absent)");
    auto changed = request;
    EXPECT_TRUE(changed == request);
    EXPECT_EQ(std::hash<SigningRequest>{}(changed), std::hash<SigningRequest>{}(request));
    // Flipping the lowest bit of the last byte gives a fingerprint that differs as little as
    // possible, while the other fields stay the same.
    auto fingerprint = digest.rawBytes();
    fingerprint.back() ^= 1;
    changed.reviewFingerprint = *Sha256Fingerprint::fromRawBytes(fingerprint);
    EXPECT_FALSE(changed == request);
    changed = request;
    // The copy keeps the old fingerprint, so equality has to compare the time itself. The
    // fingerprint could not show this change anyway: near 1767225600 seconds neighbouring doubles
    // lie about 238 nanoseconds apart.
    changed.claimedSigningTime += std::chrono::nanoseconds(1);
    EXPECT_FALSE(changed == request);

    const auto expectation = SignedRevisionExpectation::init(request);
    EXPECT_EQ(expectation, SignedRevisionExpectation::init(request));
    EXPECT_EQ(expectation.description(),
              "SignedRevisionExpectation(pades-b-b, ecdsa-sha-256, certificates: 1, capacity: absent)");
    EXPECT_EQ(expectation.fieldName, request.jobIdentifier.fieldName().qualifiedName());
    changed = request;
    // Only the capacity changes and the stored fingerprint stays, so the expectation must take the
    // capacity from the request. The description says that a capacity is present but leaves out
    // its text.
    changed.claimedCapacity = SigningClaimedCapacity(std::string_view("Jednatel"));
    EXPECT_NE(SignedRevisionExpectation::init(changed), expectation);
    EXPECT_EQ(changed.description(), "SigningRequest(pades-b-b, ecdsa-sha-256, capacity: present)");
}

} // namespace
} // namespace tesk
