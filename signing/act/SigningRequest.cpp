/*
 * Turns the frozen description of a signature into bytes, hashes and diagnostics. The append
 * helpers build the preimage that reviewFingerprint digests with SHA-256, so their order and
 * encodings decide the fingerprint. The hash helpers feed a DerHasher for the hashInto methods
 * instead, where equal objects have to feed equal input but no byte layout is promised.
 */
#include "signing/act/SigningRequest.hpp"

#include <bit>
#include <ostream>

namespace tesk {

namespace {

void appendText(std::string_view text, std::vector<std::uint8_t>& buffer) {
    appendLengthPrefixed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, buffer);
}

// Shifts of 56, 48 and so on down to 0 put the highest byte first on any machine: 258 becomes six
// zero bytes, then 0x01 and 0x02.
void appendNumber(std::uint64_t value, std::vector<std::uint8_t>& buffer) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    }
    appendLengthPrefixed(bytes, buffer);
}

// Writes the bit pattern of the double, so fractions of a second count too: 1.0 second becomes
// 0x3FF0000000000000 and 1.5 seconds 0x3FF8000000000000.
void appendInstant(std::chrono::system_clock::time_point instant, std::vector<std::uint8_t>& buffer) {
    const double seconds = std::chrono::duration<double>(instant.time_since_epoch()).count();
    appendNumber(std::bit_cast<std::uint64_t>(seconds), buffer);
}

void appendFlag(bool flag, std::vector<std::uint8_t>& buffer) {
    const std::uint8_t byte = flag ? 0x01 : 0x00;
    appendLengthPrefixed({&byte, 1}, buffer);
}

// Takes the clock's own ticks, which are also what equality of two instants compares; the seconds
// of appendInstant belong to the fingerprint alone.
void hashInstant(std::chrono::system_clock::time_point instant, DerHasher& hasher) {
    hasher.add(static_cast<std::uint64_t>(instant.time_since_epoch().count()));
}

void hashSelected(const SelectedSignatureAlgorithm& selected, DerHasher& hasher) {
    hasher.addText(rawValue(selected.algorithm));
    hasher.add(static_cast<std::uint64_t>(selected.policyVersion));
    hashInstant(selected.evaluationInstant, hasher);
    hasher.add(selected.rsaKeySizeStanding ? 1 : 0);
    if (selected.rsaKeySizeStanding) {
        hasher.addText(rawValue(*selected.rsaKeySizeStanding));
    }
}

// Feeds 1 and then the value, or 0 alone. Without the flag, a text held by one optional would hash
// like the same text held by the optional next to it.
template <typename T, typename F>
void hashOptional(const std::optional<T>& value, DerHasher& hasher, F feed) {
    hasher.add(value ? 1 : 0);
    if (value) {
        feed(*value);
    }
}

} // namespace

std::vector<TeskDiagnosticField> SigningRequest::diagnosticFields() const {
    std::vector<TeskDiagnosticField> fields;
    fields.emplace_back("profile", TeskDiagnosticValue::code(diagnosticCode(profile)));
    for (auto& field : algorithm.diagnosticFields()) {
        fields.push_back(std::move(field));
    }
    for (auto& field : certificateChain.diagnosticFields()) {
        fields.push_back(std::move(field));
    }
    fields.emplace_back("token-backed-identity", TeskDiagnosticValue::flag(isTokenBackedIdentity));
    fields.emplace_back("claimed-capacity-present", TeskDiagnosticValue::flag(claimedCapacity.has_value()));
    return fields;
}

std::string SigningRequest::description() const {
    return "SigningRequest(" + std::string(rawValue(profile)) + ", " + std::string(rawValue(algorithm.algorithm)) +
           ", capacity: " + (claimedCapacity ? "present" : "absent") + ")";
}

// Feeds the members in declaration order, the timestamp hint by its preset identifier and the
// capacity by its normalized value. A member added to the struct joins the defaulted equality by
// itself, but has to be added here by hand.
void SigningRequest::hashInto(DerHasher& hasher) const {
    hasher.addText(jobIdentifier.text());
    hasher.addText(rawValue(profile));
    hashOptional(timestampAuthority, hasher, [&](const auto& hint) { hasher.addText(hint.presetIdentifier); });
    hashOptional(claimedCapacity, hasher, [&](const auto& capacity) { hasher.addText(capacity.normalizedValue()); });
    hashInstant(claimedSigningTime, hasher);
    hashSelected(algorithm, hasher);
    certificateChain.hashInto(hasher);
    hasher.add(isTokenBackedIdentity ? 1 : 0);
    hasher.addBytes(documentSnapshotDigest.rawBytes());
    hasher.addBytes(preparedRevisionDigest.rawBytes());
    signedAttributes.hashInto(hasher);
    hasher.addBytes(reviewFingerprint.rawBytes());
}

std::ostream& operator<<(std::ostream& out, const SigningRequest& request) { return out << request.description(); }

void SigningActSettings::hashInto(DerHasher& hasher) const {
    hasher.addText(jobIdentifier.text());
    hashOptional(claimedCapacity, hasher, [&](const auto& capacity) { hasher.addText(capacity.normalizedValue()); });
    hasher.addText(rawValue(profile));
    hashOptional(timestampAuthority, hasher, [&](const auto& hint) { hasher.addText(hint.presetIdentifier); });
    hasher.add(static_cast<std::uint64_t>(pageIndex));
    // Three parts of the plan go in. Plans that differ elsewhere would hash alike, which a hash
    // may do; equality still tells them apart.
    hashOptional(appearance, hasher, [&](const auto& plan) {
        hasher.addText(plan.signerName);
        hasher.addText(plan.signingStatement);
        hasher.add(static_cast<std::uint64_t>(plan.placement.pageIndex));
    });
    hasher.add(static_cast<std::uint64_t>(contentsCapacityBytes));
}

// The order of the calls is the format: moving, adding or re-encoding a fact changes the
// fingerprint of unchanged facts. The leading version byte carries no length prefix and tells one
// layout from another.
std::vector<std::uint8_t> reviewFingerprintPreimage(const ReviewedFacts& facts) {
    std::vector<std::uint8_t> preimage{0x02};
    appendText(facts.jobIdentifier.text(), preimage);
    appendText(rawValue(facts.profile), preimage);
    // The flag keeps an absent hint apart from one whose identifier is empty, as both write the
    // same text after it. The claimed capacity follows the same pattern.
    appendFlag(facts.timestampAuthority.has_value(), preimage);
    appendText(facts.timestampAuthority ? facts.timestampAuthority->presetIdentifier : std::string(), preimage);
    appendFlag(facts.claimedCapacity.has_value(), preimage);
    appendText(facts.claimedCapacity ? facts.claimedCapacity->normalizedValue() : std::string(), preimage);
    appendInstant(facts.claimedSigningTime, preimage);
    appendText(rawValue(facts.algorithm.algorithm), preimage);
    appendNumber(static_cast<std::uint64_t>(facts.algorithm.policyVersion), preimage);
    appendInstant(facts.algorithm.evaluationInstant, preimage);
    // An absent standing is written as an empty text, so the fact keeps its place and the facts
    // after it do not shift.
    appendText(facts.algorithm.rsaKeySizeStanding ? rawValue(*facts.algorithm.rsaKeySizeStanding) : std::string_view(),
               preimage);
    appendText(rawValue(facts.certificateChain.termination()), preimage);
    // The count goes before the certificates and settles where their run ends and the next fact
    // begins.
    appendNumber(static_cast<std::uint64_t>(facts.certificateChain.certificateCount()), preimage);
    for (const auto& der : facts.certificateChain.certificateDerBytes()) {
        appendLengthPrefixed(der, preimage);
    }
    appendFlag(facts.isTokenBackedIdentity, preimage);
    appendLengthPrefixed(facts.documentSnapshotDigest.rawBytes(), preimage);
    appendLengthPrefixed(facts.preparedRevisionDigest.rawBytes(), preimage);
    // The same encoding that messageToSign returns, which ties the reviewed facts to the bytes put
    // before the card.
    appendLengthPrefixed(facts.signedAttributes.derEncodedSet(), preimage);
    return preimage;
}

Sha256Fingerprint reviewFingerprint(const ReviewedFacts& facts) {
    return Sha256Fingerprint::digest(reviewFingerprintPreimage(facts));
}

} // namespace tesk
