/*
 * Checks how CertificateRevocationSources::of picks one OCSP responder and one CRL address from a
 * certificate's extensions: for each kind the first entry that can be fetched over HTTP or HTTPS,
 * or none. The extensions are filled in by hand, so no certificate or network is needed.
 */
#include "signing/identity/CertificateRevocationSources.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

// The access method decides, not the address: a caIssuers entry tells where the issuer's
// certificate lies and must not be taken for a responder, even with an http address listed first.
constexpr std::string_view ocsp = X509CertificateExtensions::ocspAccessMethodOid;
constexpr std::string_view caIssuers = X509CertificateExtensions::caIssuersAccessMethodOid;

TEST(RevocationSources, TakesTheFirstFetchableAddressOfEachKind) {
    struct Case {
        const char* name;
        std::vector<X509CertificateExtensions::AccessDescription> access;
        std::vector<std::string> distributionPoints;
        std::optional<std::string> responder;
        std::optional<std::string> crl;
    };
    // Passing over an entry leads to the next one and does not end the search. In the ldap row the
    // second entry of each list is chosen, and HTTPS in capitals is accepted and returned as
    // written.
    const std::vector<Case> cases = {
        {"nothing named", {}, {}, std::nullopt, std::nullopt},
        {"caIssuers only, one CRL",
         {{std::string(caIssuers), "http://ca.example/ca.der"}},
         {"http://ca.example/ca.crl"},
         std::nullopt,
         "http://ca.example/ca.crl"},
        {"ldap listed first does not hide http",
         {{std::string(ocsp), "ldap://dir.example/cn=ocsp"}, {std::string(ocsp), "http://ocsp.example/"}},
         {"ldap://dir.example/cn=ca?certificateRevocationList", "HTTPS://crl.example/ca.crl"},
         "http://ocsp.example/",
         "HTTPS://crl.example/ca.crl"},
        {"empty and unparsable texts are passed over",
         {{std::string(ocsp), ""}, {std::string(ocsp), "not a url"}, {std::string(ocsp), "https://ocsp.example/a"}},
         {"", "http://crl.example/1.crl", "http://crl.example/2.crl"},
         "https://ocsp.example/a",
         "http://crl.example/1.crl"},
        {"user information or no host cannot be fetched",
         {{std::string(ocsp), "http://user:pw@ocsp.example/"}, {std::string(ocsp), "http:///x"}},
         {"http://user@crl.example/ca.crl"},
         std::nullopt,
         std::nullopt},
        {"the first of two http responders",
         {{std::string(caIssuers), "http://ocsp.example/wrong"},
          {std::string(ocsp), "http://127.0.0.1:8080/first"},
          {std::string(ocsp), "http://127.0.0.1:8080/second"}},
         {},
         "http://127.0.0.1:8080/first",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X509CertificateExtensions extensions;
        extensions.authorityInfoAccess = c.access;
        extensions.crlDistributionPointUris = c.distributionPoints;
        const auto sources = CertificateRevocationSources::of(extensions);
        EXPECT_EQ(sources.responderUri, c.responder);
        EXPECT_EQ(sources.distributionPoint, c.crl);
        // One address of either kind is enough, so the row with just a CRL has a source.
        EXPECT_EQ(sources.hasSource(), c.responder.has_value() || c.crl.has_value());
    }
}

} // namespace
} // namespace tesk
