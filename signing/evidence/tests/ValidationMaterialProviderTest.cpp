/*
 * Runs LiveValidationMaterialProvider against a loopback server and checks which certificates and
 * revocation evidence it gathers for a chain, or with which reason it refuses. Gatherer wires the
 * provider to a transport that logs the requests, to fresh OCSP and CRL caches, to a candidate
 * source and to a fixed clock. The tests build chains from named fixtures, gather once or twice,
 * then compare the material and the request log. That log is what shows whether the caches, the
 * CRL fallback and an early refusal took effect.
 */
#include "signing/evidence/ValidationMaterialProvider.hpp"

#include "signing/evidence/RevocationInquiry.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using namespace evidencetest;
using Reason = ValidationMaterialError::Reason;

// Returns the same list whichever certificate is asked about, so picking a matching issuer is left
// to the provider; a list holding only a foreign CA must lead to a refusal.
class ListedCandidates final : public CertificateCandidateProviding {
public:
    explicit ListedCandidates(std::vector<Bytes> listed) : listed_(std::move(listed)) {}
    std::vector<CertificateDer> candidateCertificates(std::span<const std::uint8_t>) const override { return listed_; }

private:
    std::vector<Bytes> listed_;
};

class FixedClock final : public UtcClock {
public:
    std::chrono::system_clock::time_point now() const override { return instant; }
    // Read once and then left alone, so two gatherings carry equal instants and their materials
    // can be compared as a whole.
    std::chrono::system_clock::time_point instant = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
};

// The intermediates are given from the signing certificate upwards. Only the signing certificate
// decides the termination: one that is self-issued ends the chain itself, any other leaves the
// topmost issuer to be found among the candidates.
SigningCertificateChain chainOf(const std::string& signing, std::initializer_list<const char*> intermediates) {
    std::vector<X509CertificateSummary> above;
    for (const auto* name : intermediates) above.push_back(certificate(name));
    const auto termination = isSelfIssued(certificate(signing)) ? SigningCertificateChain::Termination::selfIssuedSigningCertificate
                                                       : SigningCertificateChain::Termination::issuerNotAvailable;
    return {certificate(signing), std::move(above), termination, 0};
}

// Member order matters, as members are initialised in this order: the transport needs the server's
// origin, and the provider needs the transport and the clock. The caches live as long as the
// gatherer, so a second gather on it can be answered from them.
struct Gatherer {
    std::unique_ptr<test::LoopbackServer> peer = startPeer();
    std::shared_ptr<RoutedTransport> transport;
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
    LiveValidationMaterialProvider provider;

    explicit Gatherer(std::vector<Bytes> candidates, std::map<std::string, std::string> reroutes = {})
        : transport(std::make_shared<RoutedTransport>(peer->origin(), std::move(reroutes))),
          provider(transport, std::make_shared<OcspCache>(OcspCachePolicy::standard),
                   std::make_shared<CrlCache>(OcspCachePolicy::standard),
                   std::make_shared<ListedCandidates>(std::move(candidates)), clock) {}

    SignatureValidationMaterial gather(const SigningCertificateChain& chain) {
        return provider.validationMaterial(chain, CmsLimits::standard);
    }
};

// The value returned after a failure only satisfies the signature. It equals a reason some cases
// expect, but the recorded failure still fails the test.
Reason refusal(Gatherer& gatherer, const SigningCertificateChain& chain) {
    try {
        gatherer.gather(chain);
    } catch (const ValidationMaterialError& error) {
        return error.reason;
    }
    ADD_FAILURE() << "no refusal";
    return Reason::issuerNotEstablished;
}

// The root comes from the candidates and is stored as the third certificate, yet there are only
// two evidence records, because the self-issued root gets none. Each record pairs a certificate
// with the next one up as its issuer.
TEST(ValidationMaterialProvider, EvidenceForEveryChainCertificateInChainOrder) {
    Gatherer gatherer({fixture("root.der")});
    const auto material = gatherer.gather(chainOf("leaf", {"ca"}));
    EXPECT_EQ(material.certificatesDerBytes(), (std::vector<Bytes>{fixture("leaf.der"), fixture("ca.der"), fixture("root.der")}));
    ASSERT_EQ(material.revocationEvidence().size(), 2U);
    const auto& leaf = material.revocationEvidence()[0];
    const auto& ca = material.revocationEvidence()[1];
    EXPECT_EQ(leaf.certificateDerBytes, fixture("leaf.der"));
    EXPECT_EQ(leaf.issuerDerBytes, fixture("ca.der"));
    EXPECT_EQ(ca.certificateDerBytes, fixture("ca.der"));
    EXPECT_EQ(ca.issuerDerBytes, fixture("root.der"));
    for (const auto& evidence : material.revocationEvidence()) {
        EXPECT_TRUE(evidence.ocspResponseDerBytes.has_value()); // OCSP good: no CRL fetched
        EXPECT_FALSE(evidence.crlDerBytes.has_value());
        EXPECT_EQ(evidence.checkedAt, gatherer.clock->instant);
    }
    // The status of the leaf is asked of the responder for ca, and that of ca of the responder for
    // root.
    EXPECT_EQ(gatherer.transport->asked(),
              (std::vector<std::string>{"http://evidence.test/ocsp/ca", "http://evidence.test/ocsp/root"}));
    EXPECT_EQ(material.distinctOcspResponses().size(), 2U);

    // A later job of the same session with a chain sharing certificates: from the caches.
    const auto again = gatherer.gather(chainOf("leaf", {"ca"}));
    EXPECT_EQ(again, material);
    EXPECT_EQ(gatherer.transport->asked().size(), 2U);
}

// A card holding its chain answers only for its own certificate, as the card's candidate source
// does: the intermediate's issuer is found among what the signing certificate's search found.
TEST(ValidationMaterialProvider, TheSigningCertificatesCandidatesServeTheWholeChain) {
    // Asked about the intermediate it returns nothing, so root can only come from the search made
    // for the leaf.
    class OnlyForTheSigner final : public CertificateCandidateProviding {
    public:
        std::vector<CertificateDer> candidateCertificates(std::span<const std::uint8_t> certificate) const override {
            const auto leaf = fixture("leaf.der");
            return std::ranges::equal(certificate, leaf) ? std::vector<CertificateDer>{fixture("ca.der"), fixture("root.der")}
                                                        : std::vector<CertificateDer>{};
        }
    };
    // Declared before the provider so that the server is still there for as long as the provider
    // can send requests.
    const auto peer = startPeer();
    const LiveValidationMaterialProvider provider(
        std::make_shared<RoutedTransport>(peer->origin()), std::make_shared<OcspCache>(OcspCachePolicy::standard),
        std::make_shared<CrlCache>(OcspCachePolicy::standard), std::make_shared<OnlyForTheSigner>(), std::make_shared<FixedClock>());
    const auto material = provider.validationMaterial(chainOf("leaf", {"ca"}), CmsLimits::standard);
    EXPECT_EQ(material.certificatesDerBytes(), (std::vector<Bytes>{fixture("leaf.der"), fixture("ca.der"), fixture("root.der")}));
    ASSERT_EQ(material.revocationEvidence().size(), 2U);
    EXPECT_EQ(material.revocationEvidence()[1].issuerDerBytes, fixture("root.der"));
}

// The chain stops at the leaf and ca comes from the candidates. The leaf gets evidence with ca as
// its issuer; ca itself is stored, but its own issuer is not pursued.
TEST(ValidationMaterialProvider, AnIssuerOnlyTheCandidatesKnowIsStoredWithoutEvidence) {
    Gatherer gatherer({fixture("ca.der")});
    const auto material = gatherer.gather(chainOf("leaf", {}));
    EXPECT_EQ(material.certificatesDerBytes(), (std::vector<Bytes>{fixture("leaf.der"), fixture("ca.der")}));
    ASSERT_EQ(material.revocationEvidence().size(), 1U);

    // A self-issued signing certificate needs no issuer, so the ca on offer is not stored.
    const auto selfIssued = gatherer.gather(chainOf("root", {}));
    EXPECT_EQ(selfIssued.certificatesDerBytes(), (std::vector<Bytes>{fixture("root.der")}));
    EXPECT_TRUE(selfIssued.revocationEvidence().empty());
}

// Only the OCSP requests are rerouted, to a loopback port where no answer is expected; the CRLs
// stay reachable. Each certificate is then covered by the CRL of its issuer: ca.crl for the leaf,
// root.crl for ca.
TEST(ValidationMaterialProvider, TheCrlDecidesWhenOcspDoesNotSayGood) {
    Gatherer gatherer({fixture("root.der")}, {{"http://evidence.test/ocsp/", "http://127.0.0.1:1/"}});
    const auto material = gatherer.gather(chainOf("leaf", {"ca"}));
    ASSERT_EQ(material.revocationEvidence().size(), 2U);
    EXPECT_EQ(material.revocationEvidence()[0].crlDerBytes, fixture("ca.crl"));
    EXPECT_EQ(material.revocationEvidence()[1].crlDerBytes, fixture("root.crl"));
    EXPECT_FALSE(material.revocationEvidence()[0].ocspResponseDerBytes.has_value());
    EXPECT_EQ(material.distinctCrls(), (std::vector<Bytes>{fixture("ca.crl"), fixture("root.crl")}));
}

TEST(ValidationMaterialProvider, RefusesWhatCannotBeShown) {
    struct Case {
        const char* name;
        std::vector<Bytes> candidates;
        SigningCertificateChain chain;
        std::map<std::string, std::string> reroutes;
        Reason reason;
        // Requests logged up to the refusal, counting those that got no answer. With the
        // intermediate's issuer missing it is 1, since the leaf's OCSP request went out before the
        // search for ca's issuer failed.
        std::size_t requests;
    };
    // Makes the CRL download fail while OCSP still answers.
    const auto nowhere = std::map<std::string, std::string>{{"http://evidence.test/file/", "http://127.0.0.1:1/"}};
    const Case cases[] = {
        {"no candidate of the signing certificate's issuer name", {fixture("other-ca.der")}, chainOf("leaf", {}), {},
         Reason::issuerNotEstablished, 0},
        // The intermediate's issuer is unknown: its revocation cannot be shown, so no B-LT.
        {"the intermediate's issuer not found", {}, chainOf("leaf", {"ca"}), {}, Reason::issuerNotEstablished, 1},
        {"names no source", {fixture("ca.der")}, chainOf("nosource", {}), {}, Reason::revocationSourceNotNamed, 0},
        {"OCSP revoked: the CRL is asked, still refused", {fixture("ca.der")}, chainOf("revoked", {}), {},
         Reason::revocationNotAffirmed, 2},
        {"OCSP unknown, CRL unavailable", {fixture("ca.der")}, chainOf("stranger", {}), nowhere,
         Reason::revocationNotAffirmed, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new gatherer for each case starts with empty caches; answers kept from an earlier case
        // would lower the request counts.
        Gatherer gatherer(c.candidates, c.reroutes);
        EXPECT_EQ(refusal(gatherer, c.chain), c.reason);
        EXPECT_EQ(gatherer.transport->asked().size(), c.requests);
    }
}

} // namespace
} // namespace tesk
