/*
 * Wires the parts that list, check and probe the signing identities of a card. One card object
 * runs through the repository, the event watcher, the probe and the resolver, so they all talk to
 * the same module. The certificate candidates are built first and then passed to both the identity
 * parts and the revocation check, which lets the two share what has been read.
 */
#include "app/model/planning/CardIdentities.hpp"

#include "signing/environment/SigningEnvironmentLoader.hpp"
#include "support/UtcClock.hpp"
#include "support/token/TokenEvents.hpp"
#include "support/token/TokenIdentityRepository.hpp"
#include "trust/CrlCache.hpp"
#include "trust/OcspCache.hpp"
#include "trust/OcspTransport.hpp"

namespace tesk::app {

CardCertificateCandidates candidatesOf(const std::shared_ptr<const PlatformTokenModule>& card) {
    using Provider = LocalCertificateCandidateProvider;
    // Each source is made once and given both to the provider and to readStores. Sources made
    // separately for readStores would leave the provider's own still unread.
    auto shipped = Provider::bundledServiceCertificates();
    auto system = Provider::systemCertificates();
    CardCertificateCandidates candidates;
    // The chain names the card first, then the shipped certificates, then the system store. Only
    // the card's source is wrapped to remember what it found.
    candidates.provider = std::make_shared<Provider>(std::vector<CertificateDer>{}, CmsLimits::standard,
                                                     Provider::localChain({Provider::rememberedWhenFound(Provider::cardAuthorityCertificates(card)),
                                                                           shipped, system}));
    // Neither source looks at the certificate it is asked for.
    candidates.readStores = [shipped, system] {
        (void)shipped({});
        (void)system({});
    };
    return candidates;
}

SigningIdentityModel::Parts cardIdentityParts(const std::shared_ptr<const PlatformTokenModule>& card,
                                              std::shared_ptr<const CertificateCandidateProviding> candidates,
                                              CardWatching watching) {
    auto monitor = std::make_shared<TokenIdentityMonitor>(std::make_shared<TokenIdentityRepository>(card),
                                                          std::make_shared<Pkcs11TokenEventWatcher>(card, watching.pollInterval),
                                                          watching.refreshDelay);
    // The monitor and the candidates are moved into the parts, so neither may be used here after
    // its line below.
    SigningIdentityModel::Parts parts;
    parts.source = std::make_shared<MonitorTokenIdentitySource>(std::move(monitor));
    parts.catalog = std::make_shared<const SigningIdentityCatalog>(std::move(candidates), CmsLimits::standard);
    parts.environmentLoader =
        std::make_shared<const SigningEnvironmentLoader>(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    parts.probe = std::make_shared<ResolvingSigningDeviceProbe>(TokenIdentityResolver(card));
    parts.resolver = TokenIdentityResolver(card);
    return parts;
}

// Every call makes new caches, so a caller that wants earlier answers reused has to keep the
// checker. Both caches follow the same standard policy.
std::shared_ptr<const SigningIdentityRevocationChecking> liveRevocationCheck(
    std::shared_ptr<const CertificateCandidateProviding> candidates) {
    return std::make_shared<LiveSigningIdentityRevocationChecker>(
        std::make_shared<OcspTransport>(SigningEnvironmentLoader::revocationTimeout, SigningEnvironmentLoader::revocationMaximumResponseBytes),
        std::make_shared<OcspCache>(OcspCachePolicy::standard), std::make_shared<CrlCache>(OcspCachePolicy::standard), std::move(candidates),
        CmsLimits::standard);
}

} // namespace tesk::app
