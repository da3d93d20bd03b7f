#pragma once

// The one place where a signature value is made with a card key, and what a card key pair can
// do per signature algorithm.

#include "der/DerObjectIdentifier.hpp"
#include "platform/token/PlatformTokenModule.hpp"
#include "signing/identity/SigningDeviceCapabilities.hpp"

#include <cstdint>
#include <exception>
#include <span>
#include <vector>

namespace tesk {

// One entry per signature algorithm, in the order of the algorithm list: canSign is the card's
// answer for the private key (PlatformTokenPrivateKey::canSign), canVerify whether the
// certificate's public key (SubjectPublicKeyInfo DER, read by OpenSSL) is of the algorithm's key
// type. Never fails and makes no signature; unreadable keys support nothing.
SigningDeviceCapabilities probeSigningDeviceCapabilities(const PlatformTokenPrivateKey& privateKey,
                                                         std::span<const std::uint8_t> subjectPublicKeyInfoDer);

// Signs the message with the card key; the card or this layer hashes it with the algorithm's
// digest. ECDSA values are DER Ecdsa-Sig-Value, RSASSA-PSS uses MGF1 with the same digest and a
// salt of the digest's length. Throws what translateKeySignatureError makes of a card failure,
// or SignatureValueProviderError(signatureValueOutOfBounds) for an empty value or one longer
// than `maximumSignatureBytes`. `begins` is told when the card is asked for the value
// (PlatformTokenPrivateKey::SigningBegins).
std::vector<std::uint8_t> createKeySignature(std::span<const std::uint8_t> message, DerSignatureAlgorithm algorithm,
                                             const PlatformTokenPrivateKey& privateKey,
                                             std::int64_t maximumSignatureBytes,
                                             const PlatformTokenPrivateKey::SigningBegins& begins = {});

// The bounds rule of createKeySignature: returns the value unchanged, or throws
// SignatureValueProviderError(signatureValueOutOfBounds).
std::vector<std::uint8_t> checkedSignatureValue(std::vector<std::uint8_t> value, std::int64_t maximumSignatureBytes);

// The error to throw for a failed card signature (null when none was reported): a PIN dialog,
// PIN pad or middleware dialog cancelled by the user is TeskCancellationError(cardAuthorization);
// a value of no possible length SignatureValueProviderError(signatureValueOutOfBounds); a refused
// PIN (pinNotAccepted, or pinNotAcceptedFewTriesLeft when the card counts down), a locked PIN
// (pinLocked), a missing PIN dialog program (pinEntryMissing), one that could not show
// (pinEntryNotShown) or an empty PIN never sent to the card (pinNotEntered), each carrying the
// card layer's account;
// anything else SignatureValueProviderError(keyOperationFailed).
std::exception_ptr translateKeySignatureError(const PlatformTokenError* error);

} // namespace tesk
