/*
 * Keeps time-stamp credentials in the desktop keyring, each pair packed into one secret as user
 * name, line feed and password. Storing validates the pair before packing it, and these rules are
 * what let decoding find the separator again. Keyring calls go through one wrapper that turns the
 * keyring's errors into this class's Failure, which supplies both the sentence for the user and
 * the diagnostic code. Buffers that hold a packed secret here are wiped before their memory is
 * released.
 */
#include "app/model/settings/TimestampCredentialStore.hpp"

#include "app/model/kit/UiText.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>
#include <vector>

namespace tesk::app {
namespace {

using Failure = TimestampCredentialStore::Failure;
using Refusal = TimestampCredentialStore::Refusal;

// Extended grapheme clusters, counted until the count passes `limit`.
long long characterCount(const std::string& text, long long limit) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) {
        // Without ICU's data no cluster is longer than one code point.
        return unicode.countChar32();
    }
    clusters->setText(unicode);
    long long count = 0;
    // Stops at one past the limit: with 512, a text of any greater length gives 513, which is
    // enough for the caller's comparison and spares walking a huge input. A letter followed by a
    // combining accent counts once.
    for (clusters->first(); clusters->next() != icu::BreakIterator::DONE && count <= limit;) {
        ++count;
    }
    return count;
}

// Wipes a copy of a secret before its memory is given back.
struct Wiped {
    std::vector<std::uint8_t> bytes;
    // explicit_bzero is used because a plain memset on memory about to be freed may be optimised
    // away. It runs on every way out of the scope, exceptions included.
    ~Wiped() { ::explicit_bzero(bytes.data(), bytes.size()); }
};

// Only the unavailable case carries the keyring's code on; locked and denied are fully described
// by their kind.
Failure fromKeyring(const PlatformSecretError& error) {
    switch (error.reason) {
    case PlatformSecretError::Reason::locked:
        return Failure::locked();
    case PlatformSecretError::Reason::denied:
        return Failure::denied();
    case PlatformSecretError::Reason::unavailable:
        break;
    }
    return Failure::unavailable(error.code);
}

// Works for calls that return a value and for those that return nothing. Exceptions other than
// PlatformSecretError pass through unchanged.
template <typename Call>
auto keyringCall(Call&& call) {
    try {
        return call();
    } catch (const PlatformSecretError& error) {
        throw fromKeyring(error);
    }
}

} // namespace

std::string TimestampCredentialStore::message(Refusal refusal) {
    switch (refusal) {
    case Refusal::usernameHasNewline:
        return uiText("A user name cannot contain a line break.");
    case Refusal::usernameIsEmpty:
        return uiText("Enter the user name the authority issued you.");
    case Refusal::passwordIsEmpty:
        return uiText("Enter the password the authority issued you.");
    // Leaves the switch for the return below, the only message that needs a number filled in.
    case Refusal::tooLong:
        break;
    }
    return uiTextWithKey("credential.too-long", "A user name and a password are at most %lld characters each.",
                         {maximumCharacterCount});
}

std::string TimestampCredentialStore::Failure::message() const {
    switch (case_) {
    case Case::refused:
        return TimestampCredentialStore::message(refusal_);
    case Case::unavailable:
        return uiText("Your keyring could not be reached for the time-stamp credential.");
    case Case::denied:
        return uiText("Tesk was not allowed to use your keyring. Try again and allow it, or unlock your keyring first.");
    case Case::locked:
        break;
    }
    return uiText("Your keyring is locked. Unlock it, then try again.");
}

TeskDiagnosticCode TimestampCredentialStore::Failure::diagnosticCode() const {
    // Skips the prefix, so "timestamp.credential-refused" gives "credential-refused" under the
    // timestamp domain. Every string returned by what() must therefore begin with "timestamp.", or
    // the pointer would land in the wrong place.
    return TeskDiagnosticCode(TeskErrorDomain::timestamp, what() + std::strlen("timestamp."));
}

const char* TimestampCredentialStore::Failure::what() const noexcept {
    switch (case_) {
    case Case::refused:
        return "timestamp.credential-refused";
    case Case::unavailable:
        return "timestamp.credential-store-unavailable";
    case Case::denied:
        return "timestamp.credential-store-denied";
    case Case::locked:
        break;
    }
    return "timestamp.credential-store-locked";
}

TimestampCredentialStore::TimestampCredentialStore() : TimestampCredentialStore(PlatformSecretStore(service)) {}

TimestampCredentialStore::TimestampCredentialStore(PlatformSecretStore keyring) : keyring_(std::move(keyring)) {}

void TimestampCredentialStore::validate(const std::string& username, const std::string& password) {
    // A carriage return is a line break too: one at the end of the user name would join the
    // separating line feed into one character, and the pair would no longer read back.
    if (username.find_first_of("\n\r") != std::string::npos) {
        throw Failure::refused(Refusal::usernameHasNewline);
    }
    // The order of the tests decides which refusal is shown: with both fields empty, the user name
    // is reported first.
    if (username.empty()) {
        throw Failure::refused(Refusal::usernameIsEmpty);
    }
    // Line breaks are not refused in a password, because decode splits at the first separator and
    // leaves later ones in the password.
    if (password.empty()) {
        throw Failure::refused(Refusal::passwordIsEmpty);
    }
    if (characterCount(username, maximumCharacterCount) > maximumCharacterCount ||
        characterCount(password, maximumCharacterCount) > maximumCharacterCount) {
        throw Failure::refused(Refusal::tooLong);
    }
}

std::optional<TimestampBasicCredential> TimestampCredentialStore::decode(std::string_view secret) {
    // Holds the whole secret in clear once converted, so it is wiped both when a pair is found and
    // when none is.
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(secret.data(), static_cast<std::int32_t>(secret.size())))
        .toUTF8String(text);
    // The first line feed that is a character of its own: one right after a carriage return is
    // part of the pair "\r\n".
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        // "ann\npw\n1" splits into "ann" and "pw\n1". In "a\r\nb\nc" the line feed at index 2
        // follows a carriage return and is passed over, so the split falls at index 4, giving
        // "a\r\nb" and "c".
        if (at == 0 || text[at - 1] != '\r') {
            // substr makes copies, so wiping the text afterwards leaves the returned pair intact.
            TimestampBasicCredential pair{text.substr(0, at), text.substr(at + 1)};
            ::explicit_bzero(text.data(), text.size());
            return pair;
        }
    }
    ::explicit_bzero(text.data(), text.size());
    return std::nullopt;
}

std::optional<TimestampBasicCredential> TimestampCredentialStore::credential(const std::string& identifier) const {
    // No item gives an empty result, while a keyring that fails throws; callers can tell "nothing
    // stored" from "could not look".
    auto secret = keyringCall([&] { return keyring_.lookup(identifier); });
    if (!secret) {
        return std::nullopt;
    }
    // The bytes are moved, not copied, into the wiping holder. It outlives the call to decode,
    // which only views them, and is wiped even if decode throws.
    const Wiped wiped{std::move(*secret)};
    return decode(std::string_view(reinterpret_cast<const char*>(wiped.bytes.data()), wiped.bytes.size()));
}

bool TimestampCredentialStore::hasCredential(const std::string& identifier) const {
    return keyringCall([&] { return keyring_.contains(identifier); });
}

void TimestampCredentialStore::removeCredential(const std::string& identifier) const {
    keyringCall([&] { keyring_.remove(identifier); });
}

void TimestampCredentialStore::storeCredential(const std::string& username, const std::string& password,
                                               const std::string& identifier) const {
    // Comes before any keyring call, so a refused pair leaves the stored one untouched.
    validate(username, password);
    Wiped secret;
    // The full size is reserved first: a vector that grew while being filled would free its
    // earlier buffers without wiping them. "ann" and "pw" need 3 + 1 + 2 = 6 bytes.
    secret.bytes.reserve(username.size() + 1 + password.size());
    secret.bytes.insert(secret.bytes.end(), username.begin(), username.end());
    secret.bytes.push_back('\n');
    secret.bytes.insert(secret.bytes.end(), password.begin(), password.end());
    // The label names only the authority's identifier; the user name and password stay inside the
    // secret.
    keyringCall([&] { keyring_.store(identifier, secret.bytes, "Tesk time-stamp credential: " + identifier); });
}

void TimestampCredentialStore::removeAllCredentials() const {
    keyringCall([&] { keyring_.removeAll(); });
}

} // namespace tesk::app
