/*
 * Checks RevocationCombination::combine on each pairing of an OCSP and a CRL outcome, absences
 * included, against a rule worked out from the names beside the outcomes: revoked from either
 * source wins, otherwise good or not listed from either is enough, otherwise unknown.
 */
#include "signing/ltv/RevocationCombination.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using C = RevocationCombination::Combined;

// Every OCSP outcome, every CRL outcome and the absence of each, against the rule's table.
TEST(RevocationCombination, EveryPairOfOutcomes) {
    const OcspStatusRecord ocspRecord{};
    const CrlRecord crlRecord{};
    // The order counts: the checks after the loops pick rows by index, here 0 for good, 3 for
    // tryLater and 6 for unavailable, so a new row belongs at the end.
    const std::vector<std::pair<std::string, std::optional<OcspOutcome>>> ocspOutcomes = {
        {"good", OcspOutcome{OcspOutcome::Good{ocspRecord}}},
        {"revoked", OcspOutcome{OcspOutcome::Revoked{ocspRecord}}},
        {"unknown", OcspOutcome{OcspOutcome::Unknown{}}},
        {"tryLater", OcspOutcome{OcspOutcome::TryLater{}}},
        {"stale", OcspOutcome{OcspOutcome::Stale{}}},
        {"invalid", OcspOutcome{OcspOutcome::Invalid{}}},
        {"unavailable", OcspOutcome{OcspOutcome::Unavailable{}}},
        {"absent", std::nullopt},
    };
    const std::vector<std::pair<std::string, std::optional<CrlOutcome>>> crlOutcomes = {
        {"notListed", CrlOutcome{CrlOutcome::NotListed{crlRecord}}},
        {"revoked", CrlOutcome{CrlOutcome::Revoked{crlRecord}}},
        {"unknown", CrlOutcome{CrlOutcome::Unknown{}}},
        {"stale", CrlOutcome{CrlOutcome::Stale{}}},
        {"invalid", CrlOutcome{CrlOutcome::Invalid{}}},
        {"unavailable", CrlOutcome{CrlOutcome::Unavailable{}}},
        {"absent", std::nullopt},
    };
    int cases = 0;
    for (const auto& [ocspName, ocsp] : ocspOutcomes) {
        for (const auto& [crlName, crl] : crlOutcomes) {
            SCOPED_TRACE("OCSP " + ocspName + ", CRL " + crlName);
            // Revoked is tested first, so OCSP good with CRL revoked gives revoked; the reverse
            // order would give good.
            const C expected = (ocspName == "revoked" || crlName == "revoked")     ? C::revoked
                               : (ocspName == "good" || crlName == "notListed") ? C::good
                                                                                 : C::unknown;
            EXPECT_EQ(RevocationCombination::combine(ocsp, crl), expected);
            ++cases;
        }
    }
    // Eight OCSP rows times seven CRL rows; a row added or lost shows here.
    EXPECT_EQ(cases, 56);
    // The rows named in the rule.
    EXPECT_EQ(RevocationCombination::combine(ocspOutcomes[0].second, crlOutcomes[1].second), C::revoked);
    // An unavailable responder does not hold back a CRL that does not list the certificate.
    EXPECT_EQ(RevocationCombination::combine(ocspOutcomes[6].second, crlOutcomes[0].second), C::good);
    EXPECT_EQ(RevocationCombination::combine(ocspOutcomes[3].second, std::nullopt), C::unknown);
    EXPECT_EQ(RevocationCombination::combine(std::nullopt, std::nullopt), C::unknown);
}

} // namespace
} // namespace tesk
