#pragma once

// Which certificates are candidates for the chain of a signing certificate: the signing
// certificate, the caller's additional certificates, then the issuers found among certificates
// already on this computer (the card's own CA certificates, the certificates shipped with the
// trusted-list snapshot, the system store). Never any network access.

#include "der/x509/CmsLimits.hpp"
#include "platform/token/PlatformTokenModule.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tesk {

using CertificateDer = std::vector<std::uint8_t>;

class CertificateCandidateProviding {
public:
    virtual ~CertificateCandidateProviding() = default;
    // The signing certificate first, then further candidates, de-duplicated and bounded.
    // Throws SigningCertificateChainError.
    virtual std::vector<CertificateDer> candidateCertificates(std::span<const std::uint8_t> signingCertificateDer) const = 0;
};

// Certificates read and parsed once, kept in the order they were found (defined in the source).
class LocalCertificatePool;

// Local certificates that may issue the signing certificate's chain, given the signing
// certificate; null or empty when there are none. Throws
// SigningCertificateChainError(certificateChainDiscoveryFailed) when the source cannot be read.
using LocalCertificateSource =
    std::function<std::shared_ptr<const LocalCertificatePool>(std::span<const std::uint8_t> signingCertificateDer)>;

class LocalCertificateCandidateProvider final : public CertificateCandidateProviding {
public:
    // Reads the chain, signing certificate first, out of the given certificates (signing
    // certificate, then the additional ones) and what it finds locally; nothing means no chain.
    using Discover = std::function<std::optional<std::vector<CertificateDer>>(const std::vector<CertificateDer>& given)>;

    // Discovers with localChain over the card's CA certificates (of the token holding the
    // signing certificate), the shipped service certificates and the system store.
    LocalCertificateCandidateProvider(std::vector<CertificateDer> additionalCertificates, CmsLimits limits,
                                      std::shared_ptr<const PlatformTokenModule> card);
    LocalCertificateCandidateProvider(std::vector<CertificateDer> additionalCertificates, CmsLimits limits,
                                      Discover discover);

    const std::vector<CertificateDer>& additionalCertificates() const { return additionalCertificates_; }
    const CmsLimits& limits() const { return limits_; }

    std::vector<CertificateDer> candidateCertificates(std::span<const std::uint8_t> signingCertificateDer) const override;

    // Builds the chain from the signing certificate issuer by issuer (names match and the
    // issuer's key verifies the signature), looking first among the given certificates, then in
    // each source in turn; a source is read only when the earlier ones hold no issuer. Stops at a
    // self-issued certificate, when no issuer is found, or after 32 issuers.
    static Discover localChain(std::vector<LocalCertificateSource> sources);
    // The CA certificate objects on the token that holds the signing certificate; none when no
    // listed identity has it. Asked afresh on every call: cards come and go.
    static LocalCertificateSource cardAuthorityCertificates(std::shared_ptr<const PlatformTokenModule> card);
    // The source, whose answer for a signing certificate is kept for as long as the returned
    // source lives once it holds certificates; an empty answer is asked again. For the card's CA
    // certificates over one plan: they only offer issuers, every chain is verified whatever
    // offered it, and each question to the card lists all of it again.
    static LocalCertificateSource rememberedWhenFound(LocalCertificateSource source);
    // Parsed once for the process: the shipped list never changes while it runs.
    static LocalCertificateSource bundledServiceCertificates();
    // Every certificate in the PEM files of a folder (each file read once, however many links
    // name it); none when the folder cannot be read. Read on first use and kept by this source,
    // so a provider built for an identity model or a signing session sees the store as it was
    // then.
    static LocalCertificateSource systemCertificates(std::filesystem::path folder = "/etc/ssl/certs");

private:
    std::vector<CertificateDer> additionalCertificates_;
    CmsLimits limits_;
    Discover discover_;
};

} // namespace tesk
