/*
 * Checks that each revocation error reason gives its support code from what() and its user
 * sentence in English and Czech. One template walks a table per error type, so the OCSP and CRL
 * halves differ only in their rows. The preferred language is state outside the error object,
 * switched and put back for each row.
 */
#include "der/revocation/CrlError.hpp"
#include "der/revocation/OcspError.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tesk {
namespace {

// What a user reads for each reason, in English and in Czech; every reason is in its table.
template <typename Error>
struct MessageCase {
    typename Error::Reason reason;
    const char* code;
    const char* english;
    const char* czech;
};

template <typename Error, std::size_t N>
void expectMessages(const MessageCase<Error> (&cases)[N]) {
    // N is deduced from the array, so a reason added to the enum without a row fails here.
    ASSERT_EQ(N, allCases<typename Error::Reason>().size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const Error error(c.reason);
        EXPECT_STREQ(error.what(), c.code);
        EXPECT_EQ(error.userMessage(), c.english);
        // The same error object is asked again, so its text has to be chosen at call time, not in
        // the constructor.
        teskSetPreferredLanguages({"cs"});
        EXPECT_EQ(error.userMessage(), c.czech);
        // The next row's English check relies on this reset, and a failed EXPECT above does not
        // skip it.
        teskSetPreferredLanguages({});
    }
}

constexpr const char* ocspEnglish = "A certificate status answer could not be used. Status stays unavailable.";
constexpr const char* ocspCzech = "Odpověď o stavu certifikátu nelze použít. Stav zůstává nedostupný.";
constexpr const char* crlEnglish = "A revocation list could not be used. Status stays unavailable.";
constexpr const char* crlCzech = "Seznam zneplatněných certifikátů nelze použít. Stav zůstává nedostupný.";

TEST(RevocationErrors, UserMessagesOfEveryReason) {
    using O = OcspErrorReason;
    const MessageCase<OcspError> ocsp[] = {
        {O::malformedResponse, "trust.ocsp-malformed-response", ocspEnglish, ocspCzech},
        {O::unsupportedResponseType, "trust.ocsp-unsupported-response-type", ocspEnglish, ocspCzech},
        {O::limitExceeded, "trust.ocsp-limit-exceeded", ocspEnglish, ocspCzech},
        {O::malformedCertId, "trust.ocsp-malformed-cert-id", ocspEnglish, ocspCzech},
    };
    expectMessages(ocsp);
    using C = CrlErrorReason;
    const MessageCase<CrlError> crl[] = {
        {C::malformedCrl, "trust.crl-malformed", crlEnglish, crlCzech},
        {C::limitExceeded, "trust.crl-limit-exceeded", crlEnglish, crlCzech},
    };
    expectMessages(crl);
}

} // namespace
} // namespace tesk
