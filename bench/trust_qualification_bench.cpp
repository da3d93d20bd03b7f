// Qualifying identities against the shipped snapshot. Goal: under 50 ms per identity.
//   build/bench/trust_qualification_bench
// The identities are four service certificates of the shipped set that another shipped
// certificate issued (so a real path exists); each is qualified with its issuer and the issuer's
// own issuers as candidates, as chain discovery would supply them, against all 800+ services.

#include "trust/TrustQualification.hpp"

#include <benchmark/benchmark.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

using namespace tesk;

// A certificate to qualify, with the issuers found above it, nearest first.
struct Identity {
    TrustPathCertificate leaf;
    std::vector<TrustPathCertificate> candidates;
};

// Re-encodes the certificate and its public key info into vectors. Given a null output pointer,
// i2d allocates the buffer, so each one goes back through OPENSSL_free once copied. The entry does
// not depend on the X509 object, which identities frees before it returns.
TrustPathCertificate entryOf(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    TrustBytes certificateDer(der, der + length);
    OPENSSL_free(der);
    unsigned char* spki = nullptr;
    const int spkiLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &spki);
    TrustBytes spkiDer(spki, spki + spkiLength);
    OPENSSL_free(spki);
    return TrustPathCertificate::init(std::move(certificateDer), spkiDer);
}

std::vector<Identity> identities(std::chrono::system_clock::time_point instant) {
    std::vector<X509*> all;
    for (const auto& der : *trustBundledServiceCertificates()) {
        // d2i_X509 moves the pointer it is given, so it gets a local one. Entries that do not
        // parse are left out.
        const unsigned char* cursor = der.data();
        if (auto* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))) {
            all.push_back(certificate);
        }
    }
    const auto payload = TrustSnapshotPayload::bundled();
    std::vector<Identity> found;
    for (auto* leaf : all) {
        if (found.size() == 4) {
            break;
        }
        // A self-issued certificate has no separate issuer to offer as a candidate.
        if (X509_check_issued(leaf, leaf) == X509_V_OK) {
            continue;
        }
        Identity identity{entryOf(leaf), {}};
        X509* current = leaf;
        // Climbs at most four issuers. For a leaf issued by A, and A by a self-issued R, the
        // candidates become A, then R, and the walk stops. The limit also ends a walk through
        // certificates that issued each other.
        for (int depth = 0; depth < 4; ++depth) {
            X509* issuer = nullptr;
            for (auto* candidate : all) {
                if (candidate != current && X509_check_issued(candidate, current) == X509_V_OK) {
                    issuer = candidate;
                    break;
                }
            }
            if (issuer == nullptr) {
                break;
            }
            identity.candidates.push_back(entryOf(issuer));
            if (X509_check_issued(issuer, issuer) == X509_V_OK) {
                break;
            }
            current = issuer;
        }
        // X509_check_issued does not verify the signature, so servicesWithPath decides whether the
        // leaf really has a path.
        if (!identity.candidates.empty() &&
            !TrustQualification::servicesWithPath(identity.leaf, identity.candidates, *payload, instant).empty()) {
            found.push_back(std::move(identity));
        }
    }
    for (auto* certificate : all) {
        X509_free(certificate);
    }
    return found;
}

void BM_QualifyShippedIdentity(benchmark::State& state) {
    const auto payload = TrustSnapshotPayload::bundled();
    const auto instant = payload->validFrom.date() + std::chrono::hours(24);
    // Static because the library may call this function several times while it settles the
    // iteration count; the search then runs once, outside the timed loop.
    static const auto chosen = identities(instant);
    if (chosen.size() < 4) {
        state.SkipWithError("fewer than four shipped certificates with a path");
        return;
    }
    const auto evaluation = TrustSnapshotEvaluation::evaluate(payload, instant, TrustSnapshotPolicy::standard);
    const CertificateProfileFacts facts{
        CertificateProfileFacts::KeyUsageFacts{true, false, true, false},
        std::nullopt,
        std::nullopt,
        true,
        true,
        {},
        {},
        true,
        instant - std::chrono::hours(1),
        instant + std::chrono::hours(1)};
    // The profile decision is supplied ready-made, so reaching it is not part of the measured
    // time.
    const CertificateProfileDecision meets{CertificateProfileDecision::Kind::meetsCertificateProfile, {}};
    std::size_t next = 0;
    for (auto _ : state) {
        // Takes the identities in turn, 0, 1, 2, 3, 0, so the reported time averages over all
        // four.
        const auto& identity = chosen[next++ % chosen.size()];
        auto outcome = TrustQualification::qualify(identity.leaf, facts, meets, identity.candidates, evaluation, instant);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_QualifyShippedIdentity)->Unit(benchmark::kMillisecond);

} // namespace
