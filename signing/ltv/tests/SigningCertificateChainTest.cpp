/*
 * Checks how a certificate chain is built from the signing certificate's fingerprint and an
 * unordered set of candidates. Most tests call buildChain and look at the chain itself or, through
 * failureOf, at the reason for a refusal; one calls build, which also reports to a diagnostic
 * sink. Together they pin the order of the checks: the number of candidates first, then reading
 * them, then duplicates, then the search for the signing certificate. Callers see that order in
 * which error wins when a set has several defects.
 */
#include "signing/ltv/SigningCertificateChain.hpp"
#include "signing/ltv/tests/LtvFixtures.hpp"

#include "der/x509/CmsProfileError.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tesk {
namespace {

using ltvtest::Bytes;
using ltvtest::fixture;
using Termination = SigningCertificateChain::Termination;
using Reason = SigningCertificateChainErrorReason;

const SigningCertificateChainBuilder builder(CmsLimits::standard);

// The fingerprint covers the whole DER file, so it selects one exact certificate and not a subject
// name.
Sha256Fingerprint fingerprintOf(const std::string& name) { return Sha256Fingerprint::digest(fixture(name + ".der")); }

std::vector<Bytes> candidates(std::initializer_list<const char*> names) {
    std::vector<Bytes> result;
    for (const char* name : names) {
        result.push_back(fixture(std::string(name) + ".der"));
    }
    return result;
}

// Gives nullopt when a chain was built. An exception of another type is not caught here and fails
// the calling test, so a reader error cannot pass for a chain error.
std::optional<Reason> failureOf(const Sha256Fingerprint& signing, const std::vector<Bytes>& offered) {
    try {
        builder.buildChain(signing, offered);
    } catch (const SigningCertificateChainError& error) {
        return error.reason;
    }
    return std::nullopt;
}

TEST(SigningCertificateChain, WalksFromTheLeafInAnyCandidateOrder) {
    struct Case {
        std::vector<Bytes> offered;
        // Fixture names in chain order, from the leaf's issuer upward; the leaf itself is added
        // later.
        std::vector<std::string> intermediates;
        Termination termination;
        // Offered candidates that did not enter the chain, the self-issued root among them. Four
        // offered with leaf and ca used leaves 2.
        std::int64_t omitted;
    };
    const std::vector<Case> cases = {
        {candidates({"leaf"}), {}, Termination::issuerNotAvailable, 0},
        {candidates({"root", "leaf", "ca"}), {"ca"}, Termination::selfIssuedIssuerOmitted, 1},
        {candidates({"ca", "root", "leaf"}), {"ca"}, Termination::selfIssuedIssuerOmitted, 1},
        {candidates({"leaf", "ca"}), {"ca"}, Termination::issuerNotAvailable, 0},
        {candidates({"leaf", "other-root", "ca", "root"}), {"ca"}, Termination::selfIssuedIssuerOmitted, 2},
        // The same name written as PrintableString is other bytes: no issuer.
        {candidates({"leaf-printable", "ca", "root"}), {}, Termination::issuerNotAvailable, 2},
    };
    for (const auto& c : cases) {
        // Recognises the PrintableString case by its first candidate, so that leaf has to stay in
        // front in its row. The other rows may list their leaf anywhere.
        const auto leafDer = c.offered.front() == fixture("leaf-printable.der") ? fixture("leaf-printable.der")
                                                                                 : fixture("leaf.der");
        const auto chain = builder.buildChain(Sha256Fingerprint::digest(leafDer), c.offered);
        // The expected bytes hold the leaf and the intermediates but no root, even where a root
        // was offered.
        std::vector<Bytes> expected{leafDer};
        for (const auto& name : c.intermediates) {
            expected.push_back(fixture(name + ".der"));
        }
        EXPECT_EQ(chain.certificateDerBytes(), expected);
        EXPECT_EQ(chain.termination(), c.termination);
        EXPECT_EQ(chain.omittedCandidateCount(), c.omitted);
        EXPECT_EQ(chain.certificateCount(), static_cast<std::int64_t>(expected.size()));
    }
}

TEST(SigningCertificateChain, SelfIssuedSigningCertificateSearchesNoIssuer) {
    // The root is its own issuer, so the walk ends at once, and the ca and leaf beside it count as
    // omitted: 3 - 1 = 2.
    const auto chain = builder.buildChain(fingerprintOf("root"), candidates({"ca", "root", "leaf"}));
    EXPECT_TRUE(chain.intermediates().empty());
    EXPECT_EQ(chain.termination(), Termination::selfIssuedSigningCertificate);
    EXPECT_EQ(chain.omittedCandidateCount(), 2);
}

TEST(SigningCertificateChain, RefusesUnusableSets) {
    // An empty set is not an error of its own; the signing certificate is simply not found in it.
    EXPECT_EQ(failureOf(fingerprintOf("leaf"), {}), Reason::signingCertificateUnavailable);
    EXPECT_EQ(failureOf(fingerprintOf("leaf"), candidates({"ca", "root"})), Reason::signingCertificateUnavailable);
    // The duplicate is found before the missing signing certificate.
    EXPECT_EQ(failureOf(fingerprintOf("leaf"), candidates({"ca", "ca"})), Reason::duplicateCandidateCertificate);
    // Two issuers with the leaf's issuer name, whatever their keys.
    EXPECT_EQ(failureOf(fingerprintOf("leaf"), candidates({"leaf", "ca", "reissued-ca"})),
              Reason::ambiguousIssuerCertificate);
}

TEST(SigningCertificateChain, CountsCandidatesBeforeReadingAny) {
    std::vector<Bytes> offered = candidates({"leaf", "ca"});
    for (int i = 0; i < 30; ++i) {
        // File numbers have two digits, so 9 becomes "filler-09" and 10 becomes "filler-10".
        offered.push_back(fixture((i < 10 ? "filler-0" : "filler-") + std::to_string(i) + ".der"));
    }
    // 2 + 30 = 32 candidates are still accepted, which makes 32 the inclusive limit. Leaf and ca
    // are used and the 30 fillers are omitted.
    const auto chain = builder.buildChain(fingerprintOf("leaf"), offered);
    EXPECT_EQ(chain.intermediates().size(), 1u);
    EXPECT_EQ(chain.omittedCandidateCount(), 30);

    // The 33rd candidate fails on the count, before the unreadable one is read.
    offered.push_back(Bytes{0x30, 0x00});
    EXPECT_EQ(failureOf(fingerprintOf("leaf"), offered), Reason::tooManyCandidateCertificates);
}

TEST(SigningCertificateChain, ReaderErrorComesBeforeTheDuplicate) {
    std::vector<Bytes> offered = candidates({"ca", "ca"});
    // Placed behind both copies of ca on purpose: a builder that compared candidates while reading
    // them would meet the duplicate first and throw the other error.
    offered.push_back(Bytes{0x30, 0x03, 0x02, 0x01, 0x01});
    EXPECT_THROW(builder.buildChain(fingerprintOf("leaf"), offered), CmsProfileError);
}

TEST(SigningCertificateChain, TextFormShowsCountsOnly) {
    const auto chain = builder.buildChain(fingerprintOf("leaf"), candidates({"leaf", "ca", "root"}));
    std::ostringstream text;
    text << chain;
    EXPECT_EQ(text.str(), "SigningCertificateChain(certificates: 2, omitted: 1, termination: self-issued-issuer-omitted)");
    const auto other = builder.buildChain(fingerprintOf("leaf"), candidates({"leaf", "ca", "root", "other-root"}));
    // Both chains hold the same certificates and end the same way; they differ in the omitted
    // count, 1 against 2, so equality has to include it.
    EXPECT_NE(chain, other);
    EXPECT_EQ(chain.signerIdentifier(), chain.signingCertificate().issuerAndSerialNumber());
}

class RecordingSink final : public TeskDiagnosticSink {
public:
    // Moves the event into the list, so it can be examined after the build has finished or thrown.
    void record(TeskDiagnosticEvent event) noexcept override { events.push_back(std::move(event)); }
    std::vector<TeskDiagnosticEvent> events;
};

TEST(SigningCertificateChain, BuildReportsTheOutcome) {
    RecordingSink sink;
    const auto chain = builder.build(fingerprintOf("leaf"), candidates({"leaf", "ca", "root"}), &sink, std::nullopt);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].category.description(), "signing.certificate-chain");
    // Stops the test here if the number of fields differs, before the fixed indexes below are
    // used.
    ASSERT_EQ(sink.events[0].fields.size(), 4u);
    EXPECT_EQ(sink.events[0].fields[0].name, "candidate-count");
    EXPECT_EQ(sink.events[0].fields[0].value, TeskDiagnosticValue::count(3));
    EXPECT_EQ(sink.events[0].fields[3].value,
              TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::signing, "self-issued-issuer-omitted")));

    // A refusal is both thrown and recorded. The sink is not cleared in between, so its count goes
    // from one to two.
    EXPECT_THROW(builder.build(fingerprintOf("leaf"), {}, &sink, std::nullopt), SigningCertificateChainError);
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[1].severity, TeskDiagnosticSeverity::fault);
    EXPECT_EQ(SigningCertificateChainError(Reason::signingCertificateUnavailable).what(),
              std::string("signing.signing-certificate-unavailable"));
}

} // namespace
} // namespace tesk
