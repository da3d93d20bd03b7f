/*
 * Replaces the services around a signing act so that a test controls time, issuers, document bytes
 * and the signer's conduct. The signer wraps a real software key and leaves the normal course at
 * one point chosen by its mode, while the sink keeps diagnostic events for later comparison. The
 * signer's hand-over flags and the sink's events sit behind mutexes, so a test can sign on one
 * thread and watch from another. In the waiting mode the test calls waitUntilEntered, does its
 * work and then calls release.
 */
#pragma once

// Helpers of the signing act tests: the fixture certificates and keys, a fixed clock, a
// candidate source, a document whose bytes a test can change, and a signer that misbehaves on
// request around a real software key.

#include "platform/token/tests/support/TestTokens.hpp"
#include "signing/act/SigningAct.hpp"
#include "platform/tests/support/BoundedWait.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

namespace tesk::testing {

// A file that cannot be opened gives an empty vector, not an error. The stream buffer iterators
// keep whitespace bytes, which formatted reading would skip.
inline std::vector<std::uint8_t> fixtureFile(const std::string& relative) {
    std::ifstream in(TestTokens::fixture() / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct FixedClock final : UtcClock {
    explicit FixedClock(std::chrono::system_clock::time_point instant) : instant(instant) {}
    std::chrono::system_clock::time_point now() const override { return instant; }
    std::chrono::system_clock::time_point instant;
};

// The signing certificate followed by the given issuers.
struct ListedCandidates final : CertificateCandidateProviding {
    // Left empty, the signing certificate is the sole candidate.
    std::vector<CertificateDer> issuers;
    std::vector<CertificateDer> candidateCertificates(std::span<const std::uint8_t> signing) const override {
        std::vector<CertificateDer> all{CertificateDer(signing.begin(), signing.end())};
        all.insert(all.end(), issuers.begin(), issuers.end());
        return all;
    }
};

// A document in memory whose bytes can be changed after it was handed out.
class ChangeableDocument final : public ByteSourceBackend {
public:
    explicit ChangeableDocument(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ByteLength byteCount() const noexcept override { return ByteLength(static_cast<std::int64_t>(bytes_.size())); }
    const TeskInputLimits& limits() const noexcept override { return TeskInputLimits::standard; }
    // Does no range check of its own: the range must already lie within the bytes, or the
    // iterators run past the end.
    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        const auto start = bytes_.begin() + range.start().rawValue();
        return {start, start + range.length().rawValue()};
    }
    // Flips one bit and keeps the length: 0x41 becomes 0x61, and a second call restores it. The
    // offset must be below the byte count.
    void flipByte(std::size_t offset) { bytes_[offset] ^= 0x20; }

private:
    std::vector<std::uint8_t> bytes_;
};

// A software-key signer that can skip or misuse the approval, return a chosen value, be
// cancelled, or wait for the test before it answers.
class ScriptedSigner final : public SignatureValueProviding {
public:
    enum class Mode { honest, withoutApproval, approvesOtherIdentity, chosenValue, cancelled, waitsForRelease };

    ScriptedSigner(SoftwareKeySignatureValueProvider key, std::optional<ResolvedSigningIdentity> other = std::nullopt)
        : key_(std::move(key)), other_(std::move(other)) {}

    // Neither atomic nor locked, so set it before another thread starts to sign.
    Mode mode = Mode::honest;
    std::vector<std::uint8_t> chosenValue;
    mutable std::atomic<int> signatureCalls{0};

    ResolvedSigningIdentity resolveIdentity() const override { return key_.resolveIdentity(); }

    std::vector<std::uint8_t> signatureValue(std::span<const std::uint8_t> message, DerSignatureAlgorithm algorithm,
                                             const Approve& approve, const Begins& begins) const override {
        // Counted before the mode is looked at, so calls that end in a cancellation or a chosen
        // value count as well.
        ++signatureCalls;
        switch (mode) {
        case Mode::withoutApproval:
            // The key really signs, but under an empty approver; the caller's approval is never
            // asked.
            return key_.signatureValue(message, algorithm, [](const ResolvedSigningIdentity&) {}, begins);
        case Mode::approvesOtherIdentity:
            // Needs the second constructor argument, as the optional is dereferenced unchecked. If
            // the caller's approval throws, the key below is not used.
            approve(*other_);
            return key_.signatureValue(message, algorithm, [](const ResolvedSigningIdentity&) {}, begins);
        case Mode::chosenValue:
            // Approval runs as it should, leaving the returned value as the oddity; neither the
            // key nor `begins` is used.
            approve(key_.resolveIdentity());
            return chosenValue;
        case Mode::cancelled:
            approve(key_.resolveIdentity());
            throw TeskCancellationError(TeskCancellationError::Origin::cardAuthorization);
        case Mode::waitsForRelease: {
            std::unique_lock lock(mutex_);
            entered_ = true;
            // Both flags share one condition variable, so all waiters are woken and each tests its
            // own flag.
            changed_.notify_all();
            tesk::waits::waitUntil(changed_, lock, [&] { return released_; }, "the test to let the card sign");
            // Leaving the block frees the mutex before the key signs, and the call then goes on as
            // an honest one.
            break;
        }
        case Mode::honest:
            break;
        }
        return key_.signatureValue(message, algorithm, approve, begins);
    }

    // The flag stays set once raised, so a signer that entered before this call is not missed.
    void waitUntilEntered() const {
        std::unique_lock lock(mutex_);
        tesk::waits::waitUntil(changed_, lock, [&] { return entered_; }, "the card to be asked to sign");
    }
    // Never taken back: a release before the signer enters is kept, and later waiting calls pass
    // straight through.
    void release() const {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    SoftwareKeySignatureValueProvider key_;
    std::optional<ResolvedSigningIdentity> other_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool entered_ = false;
    mutable bool released_ = false;
};

struct RecordingSink final : TeskDiagnosticSink {
    void record(TeskDiagnosticEvent event) noexcept override {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // "operation severity code-or-state" per event.
    std::vector<std::string> summary() const {
        std::lock_guard lock(mutex);
        std::vector<std::string> lines;
        for (const auto& event : events) {
            std::string line = event.category.operation + " " + std::string(rawValue(event.severity));
            for (const auto& field : event.fields) {
                if (field.name == "code" || field.name == "state") {
                    // Fields with these two names must hold a diagnostic code; with another kind
                    // std::get throws.
                    line.append(" ").append(std::get<TeskDiagnosticCode>(field.value.kind).description());
                }
            }
            lines.push_back(line);
        }
        return lines;
    }
    mutable std::mutex mutex;
    std::vector<TeskDiagnosticEvent> events;
};

} // namespace tesk::testing
