/*
 * Collects the candidate certificates for a signing certificate's chain. candidateCertificates
 * puts the given certificates into a CandidateSet under strict limits, hands them to discover_,
 * and then offers the set what was found, under lenient ones. localChain supplies the usual
 * discover_: it climbs from issuer to issuer and asks its sources one by one, only when the pools
 * read so far hold no issuer. Sources answer with shared, read-only LocalCertificatePool objects,
 * so a cached pool can serve several calls at the same time.
 */
#include "signing/identity/CertificateCandidateProvider.hpp"

#include "signing/ltv/SigningCertificateChain.hpp"
#include "support/ByteStringLess.hpp"
#include "trust/TrustSnapshotEvaluation.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace tesk {

namespace {

using Reason = SigningCertificateChainErrorReason;

// Bounds the climb in localChain: a chain has at most 33 certificates, the signing one and 32
// issuers.
constexpr int maximumIssuerSteps = 32;

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Pointer = std::unique_ptr<X509, X509Free>;

// The whole input must be one certificate.
X509Pointer parse(std::span<const std::uint8_t> der) {
    const unsigned char* cursor = der.data();
    X509Pointer certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // On trailing bytes the parsed certificate is released by its unique_ptr as the function
    // returns null.
    if (!certificate || cursor != der.data() + der.size()) {
        return nullptr;
    }
    return certificate;
}

// Encodes in two passes: with a null target i2d_X509 only returns the length, then it writes and
// advances the pointer, hence the separate cursor. A certificate that cannot be encoded gives an
// empty result, which LocalCertificatePool::of later drops as unparsable.
CertificateDer derOf(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) {
        return {};
    }
    CertificateDer der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509(certificate, &cursor);
    return der;
}

// The name check comes first because it is much cheaper than verifying a signature. Called with
// the same certificate twice, this tells whether it is self-signed. Validity dates play no part.
bool issues(X509* issuer, X509* subject) {
    if (X509_check_issued(issuer, subject) != X509_V_OK) {
        return false;
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    // X509_verify can return a negative value on errors, so only exactly 1 counts as verified. The
    // key is borrowed from the issuer and must not be freed.
    return key != nullptr && X509_verify(subject, key) == 1;
}

} // namespace

class LocalCertificatePool {
public:
    // The original bytes stay beside the parsed form, so comparing certificates and adding them to
    // a chain needs no new encoding.
    struct Entry {
        X509Pointer certificate;
        CertificateDer der;
    };

    // Bytes that are no certificate are left out, and so are repeats.
    static std::shared_ptr<const LocalCertificatePool> of(const std::vector<CertificateDer>& ders) {
        auto pool = std::make_shared<LocalCertificatePool>();
        std::set<CertificateDer, ByteStringLess> seen;
        for (const auto& der : ders) {
            // Bytes are recorded before they are parsed, so a repeated unreadable entry is not
            // parsed twice.
            if (!seen.insert(der).second) {
                continue;
            }
            if (auto certificate = parse(der)) {
                // Fills OpenSSL's cached extension data now, so that later readers on any
                // thread only read it.
                X509_check_purpose(certificate.get(), -1, 0);
                pool->entries.push_back({std::move(certificate), der});
            }
        }
        return pool;
    }

    // Order matters: localChain takes the first entry that issues the current certificate. It also
    // keeps pointers into this vector, so a pool must not change once it has been handed out.
    std::vector<Entry> entries;
};

namespace {

// The candidate set of one call: the caller's inputs are held to the limits strictly.
class CandidateSet {
public:
    explicit CandidateSet(const CmsLimits& limits) : limits_(limits) {}

    void add(const CertificateDer& certificate) {
        if (static_cast<std::int64_t>(certificate.size()) > limits_.maximumElementBytes) {
            throw SigningCertificateChainError(Reason::unreadableCandidateCertificate);
        }
        // Repeats are dropped before the count is checked. With a maximum of 3 and A, B and C in
        // the set, adding B again returns quietly, while adding D throws.
        if (!seen_.insert(certificate).second) {
            return;
        }
        if (static_cast<std::int64_t>(certificates_.size()) >= limits_.maximumSetMemberCount) {
            throw SigningCertificateChainError(Reason::tooManyCandidateCertificates);
        }
        certificates_.push_back(certificate);
    }

    // A certificate the local search found: limits skip or stop, never fail. False: the set is full.
    bool offer(const CertificateDer& certificate) {
        if (static_cast<std::int64_t>(certificates_.size()) >= limits_.maximumSetMemberCount) {
            return false;
        }
        // An oversized certificate is skipped but reported as true, so the caller goes on to the
        // rest of the chain.
        if (static_cast<std::int64_t>(certificate.size()) > limits_.maximumElementBytes) {
            return true;
        }
        if (seen_.insert(certificate).second) {
            certificates_.push_back(certificate);
        }
        return true;
    }

    const std::vector<CertificateDer>& certificates() const { return certificates_; }
    // Empties the list but not seen_, so this has to be the last call on the set.
    std::vector<CertificateDer> take() { return std::move(certificates_); }

private:
    CmsLimits limits_;
    std::vector<CertificateDer> certificates_;
    std::set<CertificateDer, ByteStringLess> seen_;
};

} // namespace

// The order of the list is the order of asking: the PEM folder is not read when the given
// certificates, the card and the bundled ones already lead to a self-signed certificate.
LocalCertificateCandidateProvider::LocalCertificateCandidateProvider(std::vector<CertificateDer> additionalCertificates,
                                                                     CmsLimits limits,
                                                                     std::shared_ptr<const PlatformTokenModule> card)
    : LocalCertificateCandidateProvider(std::move(additionalCertificates), limits,
                                        localChain({cardAuthorityCertificates(std::move(card)),
                                                    bundledServiceCertificates(), systemCertificates()})) {}

LocalCertificateCandidateProvider::LocalCertificateCandidateProvider(std::vector<CertificateDer> additionalCertificates,
                                                                     CmsLimits limits, Discover discover)
    : additionalCertificates_(std::move(additionalCertificates)), limits_(limits), discover_(std::move(discover)) {}

std::vector<CertificateDer> LocalCertificateCandidateProvider::candidateCertificates(
    std::span<const std::uint8_t> signingCertificateDer) const {
    CandidateSet set(limits_);
    // Must be added first, because localChain takes the front element as the certificate to start
    // from.
    set.add(CertificateDer(signingCertificateDer.begin(), signingCertificateDer.end()));
    for (const auto& certificate : additionalCertificates_) {
        set.add(certificate);
    }
    // An unreadable certificate from the caller fails the whole call, whereas unreadable ones from
    // a local source are merely left out of its pool.
    for (const auto& certificate : set.certificates()) {
        if (!parse(certificate)) {
            throw SigningCertificateChainError(Reason::unreadableCandidateCertificate);
        }
    }
    // No chain is not an error: the given certificates are still returned.
    const auto chain = discover_(set.certificates()).value_or(std::vector<CertificateDer>{});
    // The chain from localChain starts with the signing certificate, which offer drops as a
    // repeat. When the set fills up, the issuers nearest to the signing certificate have been
    // kept. With a maximum of 4, two given certificates and three new issuers, the last issuer is
    // left out.
    for (const auto& certificate : chain) {
        if (!set.offer(certificate)) {
            break;
        }
    }
    return set.take();
}

LocalCertificateCandidateProvider::Discover LocalCertificateCandidateProvider::localChain(
    std::vector<LocalCertificateSource> sources) {
    return [sources = std::move(sources)](const std::vector<CertificateDer>& given) -> std::optional<std::vector<CertificateDer>> {
        if (given.empty()) {
            return std::nullopt;
        }
        X509Pointer leaf = parse(given.front());
        if (!leaf) {
            return std::nullopt;
        }
        // The given certificates after the first form the first pool, so they are preferred over
        // the local sources. Pools and nextSource belong to one call, which asks each source at
        // most once.
        std::vector<std::shared_ptr<const LocalCertificatePool>> pools{
            LocalCertificatePool::of(std::vector<CertificateDer>(given.begin() + 1, given.end()))};
        std::size_t nextSource = 0;

        std::vector<CertificateDer> chain{given.front()};
        std::set<CertificateDer, ByteStringLess> inChain{given.front()};
        // Borrowed from leaf or from a pool entry. Growing pools moves only the shared pointers,
        // not the entries, so it stays valid for the whole climb.
        X509* current = leaf.get();
        for (int step = 0; step < maximumIssuerSteps; ++step) {
            // Without this stop, a self-signed certificate would make the loop read the remaining
            // sources for an issuer that is not needed.
            if (issues(current, current)) {
                break;
            }
            const LocalCertificatePool::Entry* issuer = nullptr;
            for (;;) {
                for (const auto& pool : pools) {
                    for (const auto& entry : pool->entries) {
                        // Excluding certificates already in the chain ends the climb when two
                        // authorities have certified each other, instead of alternating between
                        // them up to the step limit.
                        if (issues(entry.certificate.get(), current) && !inChain.contains(entry.der)) {
                            issuer = &entry;
                            break;
                        }
                    }
                    if (issuer != nullptr) {
                        break;
                    }
                }
                if (issuer != nullptr || nextSource == sources.size()) {
                    break;
                }
                // Sources are asked about the signing certificate, not the current one. A null
                // answer adds no pool, and the loop tries again with the next source.
                if (auto pool = sources[nextSource++](given.front())) {
                    pools.push_back(std::move(pool));
                }
            }
            // A chain that stops short of a self-signed certificate is still returned, with at
            // least the signing certificate in it.
            if (issuer == nullptr) {
                break;
            }
            inChain.insert(issuer->der);
            chain.push_back(issuer->der);
            current = issuer->certificate.get();
        }
        return chain;
    };
}

LocalCertificateSource LocalCertificateCandidateProvider::cardAuthorityCertificates(
    std::shared_ptr<const PlatformTokenModule> card) {
    return [card = std::move(card)](std::span<const std::uint8_t> signingCertificateDer)
               -> std::shared_ptr<const LocalCertificatePool> {
        if (!card) {
            return nullptr;
        }
        try {
            for (const auto& identity : card->listIdentities()) {
                // The identity must match byte for byte and have a private key, since the
                // authority certificates are read through that key.
                if (std::ranges::equal(identity.certificateDer, signingCertificateDer) && identity.privateKey) {
                    return LocalCertificatePool::of(identity.privateKey->authorityCertificates());
                }
            }
        } catch (const PlatformTokenError& error) {
            // A card taken out meanwhile holds nothing; any other failure leaves the chain unknown.
            if (error.reason != PlatformTokenErrorReason::tokenAbsent) {
                throw SigningCertificateChainError(Reason::certificateChainDiscoveryFailed);
            }
        }
        return nullptr;
    };
}

LocalCertificateSource LocalCertificateCandidateProvider::rememberedWhenFound(LocalCertificateSource source) {
    struct Remembered {
        std::mutex lock;
        std::map<CertificateDer, std::shared_ptr<const LocalCertificatePool>, ByteStringLess> found;
    };
    // Shared because a std::function has to be copyable and a mutex is not; copies of the returned
    // source use the same memory.
    auto remembered = std::make_shared<Remembered>();
    return [source = std::move(source), remembered](std::span<const std::uint8_t> signingCertificateDer)
               -> std::shared_ptr<const LocalCertificatePool> {
        CertificateDer key(signingCertificateDer.begin(), signingCertificateDer.end());
        {
            std::lock_guard lock(remembered->lock);
            if (const auto kept = remembered->found.find(key); kept != remembered->found.end()) {
                return kept->second;
            }
        }
        // The source runs without the lock, so a slow card does not hold up lookups for other
        // certificates. Two threads may therefore both ask; emplace keeps the first answer, and
        // each thread returns its own.
        auto pool = source(signingCertificateDer);
        if (pool && !pool->entries.empty()) {
            std::lock_guard lock(remembered->lock);
            remembered->found.emplace(std::move(key), pool);
        }
        return pool;
    };
}

LocalCertificateSource LocalCertificateCandidateProvider::bundledServiceCertificates() {
    return [](std::span<const std::uint8_t>) {
        // Initialised once even when threads race, and shared by all sources made here. If there
        // is no bundled list, an empty pool is kept instead.
        static const auto pool = [] {
            const auto bundled = trustBundledServiceCertificates();
            return LocalCertificatePool::of(bundled ? std::vector<CertificateDer>(bundled->begin(), bundled->end())
                                                    : std::vector<CertificateDer>{});
        }();
        return pool;
    };
}

namespace {

std::vector<CertificateDer> readPemFolder(const std::filesystem::path& folder) {
    std::vector<CertificateDer> found;
    std::error_code error;
    // The same file is often named several times (by name and by subject hash): read each once.
    std::set<std::filesystem::path> files;
    // With the error code, a folder that cannot be opened gives an empty iteration instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        if (entry.is_regular_file(ignored)) {
            // Resolves links so that several names of one file become one set entry; if that
            // fails, the entry's own path is used. The set also makes the reading order follow the
            // paths, not the directory.
            auto target = std::filesystem::canonical(entry.path(), ignored);
            files.insert(ignored ? entry.path() : std::move(target));
        }
    }
    for (const auto& file : files) {
        BIO* in = BIO_new_file(file.c_str(), "r");
        if (in == nullptr) {
            continue;
        }
        // Reads one certificate after another until the first failure, so a damaged block ends its
        // file but keeps the certificates before it.
        while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
            found.push_back(derOf(certificate));
            X509_free(certificate);
        }
        BIO_free(in);
        ERR_clear_error(); // the end of each file is reported as an error
    }
    return found;
}

} // namespace

LocalCertificateSource LocalCertificateCandidateProvider::systemCertificates(std::filesystem::path folder) {
    struct Store {
        std::filesystem::path folder;
        std::once_flag once;
        std::shared_ptr<const LocalCertificatePool> pool;
    };
    auto store = std::make_shared<Store>();
    store->folder = std::move(folder);
    return [store](std::span<const std::uint8_t>) {
        // Concurrent first callers wait for a single read. An unreadable folder leaves an empty
        // pool, which is kept; if the read throws, the next call tries again.
        std::call_once(store->once, [&] { store->pool = LocalCertificatePool::of(readPemFolder(store->folder)); });
        return store->pool;
    };
}

} // namespace tesk
