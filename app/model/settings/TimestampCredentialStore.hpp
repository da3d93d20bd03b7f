#pragma once

// The user names and passwords that time-stamp authorities issue, one pair per authority, kept in
// the desktop keyring (Secret Service) and nowhere else: with no keyring a call fails, it never
// falls back to a file, and nothing here logs a password. The item of an authority has the
// attributes service "teskapp.Tesk.timestamp-credential" and account = the authority's
// identifier; its secret is the UTF-8 user name, one line feed, then the password. Items written
// by one version are read by the next.

#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"
#include "platform/secret/PlatformSecretStore.hpp"
#include "signing/identity/TimestampAuthorityOptions.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tesk::app {

// The operations of the credentials model; every one throws `TimestampCredentialStore::Failure`.
class TimestampCredentialStoring : public TimestampCredentialProviding {
public:
    // Whether the authority has an item; reads no secret.
    virtual bool hasCredential(const std::string& identifier) const = 0;
    // Deleting what does not exist succeeds.
    virtual void removeCredential(const std::string& identifier) const = 0;
    virtual void storeCredential(const std::string& username, const std::string& password,
                                 const std::string& identifier) const = 0;
    virtual void removeAllCredentials() const = 0;
};

class TimestampCredentialStore final : public TimestampCredentialStoring {
public:
    static constexpr const char* service = "teskapp.Tesk.timestamp-credential";
    // Characters (extended grapheme clusters) of a user name and of a password.
    static constexpr long long maximumCharacterCount = 512;

    enum class Refusal { usernameHasNewline, usernameIsEmpty, passwordIsEmpty, tooLong };
    static std::string message(Refusal refusal);

    class Failure final : public TeskDiagnosableError {
    public:
        enum class Case { refused, unavailable, denied, locked };
        static Failure refused(Refusal refusal) { return Failure(Case::refused, refusal, 0); }
        static Failure unavailable(std::int32_t status) { return Failure(Case::unavailable, {}, status); }
        static Failure denied() { return Failure(Case::denied, {}, 0); }
        static Failure locked() { return Failure(Case::locked, {}, 0); }

        Case kind() const noexcept { return case_; }
        // For `refused`.
        Refusal refusal() const noexcept { return refusal_; }
        // For `unavailable`: the keyring library's code; never shown.
        std::int32_t status() const noexcept { return status_; }

        TeskDiagnosticCode diagnosticCode() const override;
        std::string userMessage() const override { return message(); }
        std::string message() const;
        const char* what() const noexcept override;

        friend bool operator==(const Failure& a, const Failure& b) {
            return a.case_ == b.case_ && (a.case_ != Case::refused || a.refusal_ == b.refusal_) &&
                   a.status_ == b.status_;
        }

    private:
        Failure(Case kind, Refusal refusal, std::int32_t status) : case_(kind), refusal_(refusal), status_(status) {}
        Case case_;
        Refusal refusal_;
        std::int32_t status_;
    };

    // Over the user's keyring on the session bus.
    TimestampCredentialStore();
    explicit TimestampCredentialStore(PlatformSecretStore keyring);

    // Throws `Failure::refused` with the first rule the pair breaks: a line break in the user
    // name, an empty user name, an empty password, more than 512 characters in either.
    static void validate(const std::string& username, const std::string& password);

    // The pair stored for the authority; absent when there is no item, or its secret has no line
    // feed of its own (a carriage return before a line feed makes one character with it). The
    // secret is read as UTF-8, each invalid sequence becoming U+FFFD; neither part is trimmed.
    std::optional<TimestampBasicCredential> credential(const std::string& identifier) const override;

    bool hasCredential(const std::string& identifier) const override;
    void removeCredential(const std::string& identifier) const override;
    // Validates, then replaces the authority's item in one step: when this throws after
    // validation, the old pair is still stored and readable.
    void storeCredential(const std::string& username, const std::string& password,
                         const std::string& identifier) const override;
    void removeAllCredentials() const override;

    // The stored form of a pair, and the reading of one (exposed for the stored-format tests).
    static std::optional<TimestampBasicCredential> decode(std::string_view secret);

private:
    PlatformSecretStore keyring_;
};

constexpr auto teskRawValueTable(TimestampCredentialStore::Refusal) {
    using R = TimestampCredentialStore::Refusal;
    return std::to_array<RawValueEntry<R>>({
        {R::usernameHasNewline, "usernameHasNewline"},
        {R::usernameIsEmpty, "usernameIsEmpty"},
        {R::passwordIsEmpty, "passwordIsEmpty"},
        {R::tooLong, "tooLong"},
    });
}

} // namespace tesk::app
