// Arbitrary bytes through the certificate, public key and extension readers: no input may
// crash, and an accepted certificate reads the same again from its held bytes.

#include "der/DerAlgorithmError.hpp"
#include "der/x509/CmsProfileError.hpp"
#include "der/x509/X509CertificateError.hpp"
#include "der/x509/X509CertificateExtensions.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "der/x509/X509SubjectPublicKeyInfo.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace tesk;

// Swallows the four error types that mean a refusal; any other exception escapes and ends the run.
template <typename Body>
void attempt(Body&& body) {
    try {
        body();
    } catch (const DerCanonicalError&) {
    } catch (const CmsProfileError&) {
    } catch (const DerAlgorithmError&) {
    } catch (const X509CertificateError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    attempt([&] {
        const X509CertificateSummary summary(input, CmsLimits::standard);
        // Rereading from the held certificate must give an equal summary. Only an end before the
        // start aborts, so a validity period with equal ends passes.
        if (X509CertificateSummary::fromCertificate(summary.certificate(), CmsLimits::standard) != summary ||
            summary.notValidAfter() < summary.notValidBefore()) {
            std::abort();
        }
        // Has its own attempt because an accepted certificate may still carry a key that this
        // reader refuses.
        attempt([&] { X509SubjectPublicKeyInfo(summary.subjectPublicKeyInfoDerBytes(), CmsLimits::standard); });
    });
    // Offers the whole input as a bare key, so the key reader is reached without a valid
    // certificate around it.
    attempt([&] { X509SubjectPublicKeyInfo(input, CmsLimits::standard); });
    attempt([&] {
        const auto extensions = X509CertificateExtensions::read(input, CmsLimits::standard);
        // X.509 names nine key usage bits, 0 to 8, so a set of more than nine cannot come from a
        // correct read.
        if (extensions.keyUsage && extensions.keyUsage->setBits.size() > 9) {
            std::abort();
        }
    });
    return 0;
}
