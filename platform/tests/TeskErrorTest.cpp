/*
 * Pins down the error types and the texts built from them. A diagnostic code joins a domain and a
 * name with a dot, and both parts follow fixed spellings that the tests compare literally. The
 * first tests cover the name rule and the domains, the later ones the cancellation, invariant and
 * reason-based errors that build codes from them. The last ones cover the cancellation check and
 * the names that stop the program.
 */
#include "platform/TeskDiagnostics.hpp"
#include "platform/TeskError.hpp"

#include "platform/Cancellation.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

TEST(DiagnosticNameRule, Table) {
    // A valid name has 1 to 64 characters from lower-case letters, digits and hyphens, with no
    // hyphen at either end. Two hyphens in a row inside are fine, 65 letters are one too many, and
    // the last row fails because of bytes outside ASCII.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"range-out-of-bounds", true},
        {"a--b", true},
        {"x9", true},
        {"-", false},
        {"-abc", false},
        {"abc-", false},
        {"Abc", false},
        {"a_b", false},
        {"a.b", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidDiagnosticName(c.name), c.valid);
    }
    // This looks only at the characters, not at length or hyphen position, so "" and "-a-" pass
    // here although neither is a valid name.
    EXPECT_FALSE(containsNonDiagnosticCharacter(""));
    EXPECT_FALSE(containsNonDiagnosticCharacter("-a-"));
    EXPECT_TRUE(containsNonDiagnosticCharacter("A"));
}

TEST(TeskErrorDomain, RawValuesRoundTripCaseSensitively) {
    // The order counts, because the list is compared with allCases() index by index. A domain that
    // is added, renamed or moved has to be changed here too.
    const char* expected[] = {"io",      "pdf",       "asn1",   "identity",     "trust",
                              "signing", "timestamp", "policy", "cancellation", "invariant"};
    const auto cases = allCases<TeskErrorDomain>();
    // ASSERT, because with more cases than expected texts the loop would read past the array.
    ASSERT_EQ(cases.size(), std::size(expected));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rawValue(cases[i]), expected[i]);
        EXPECT_EQ(fromRawValue<TeskErrorDomain>(expected[i]), cases[i]);
    }
    EXPECT_EQ(fromRawValue<TeskErrorDomain>("IO"), std::nullopt);
    EXPECT_EQ(fromRawValue<TeskErrorDomain>(""), std::nullopt);
}

TEST(TeskCancellationError, OriginsAndSupportCodes) {
    using O = TeskCancellationError::Origin;
    // Listed in the order of allCases(), as the loop compares both by index. Every origin shares
    // one user message and differs only in its code.
    const struct {
        O origin;
        const char* code;
    } cases[] = {{O::user, "cancellation.user"},
                 {O::tokenConsent, "cancellation.token-consent"},
                 {O::qpinEntry, "cancellation.qpin-entry"},
                 {O::cardAuthorization, "cancellation.card-authorization"},
                 {O::system, "cancellation.system"}};
    ASSERT_EQ(allCases<O>().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TeskCancellationError error(cases[i].origin);
        EXPECT_EQ(allCases<O>()[i], cases[i].origin);
        EXPECT_EQ(error.diagnosticCode().description(), cases[i].code);
        // what() gives the same text as the code, so a log of the plain exception still shows the
        // full support code.
        EXPECT_STREQ(error.what(), cases[i].code);
        EXPECT_EQ(error.userMessage(), "The operation was cancelled. Nothing was signed.");
        EXPECT_TRUE(error.diagnosticFields().empty());
    }
    EXPECT_EQ(fromRawValue<O>("Qpin-entry"), std::nullopt);
    EXPECT_EQ(fromRawValue<O>(""), std::nullopt);
    EXPECT_EQ(TeskCancellationError(O::user), TeskCancellationError(O::user));
    EXPECT_FALSE(TeskCancellationError(O::user) == TeskCancellationError(O::system));
}

TEST(TeskDiagnosticCode, SupportCodeText) {
    EXPECT_EQ(TeskDiagnosticCode(TeskErrorDomain::io, "range-out-of-bounds").description(), "io.range-out-of-bounds");
    EXPECT_EQ(TeskDiagnosticCode(TeskErrorDomain::invariant, "pdf-object-span").description(),
              "invariant.pdf-object-span");
    EXPECT_EQ(TeskDiagnosticCode(TeskErrorDomain::io, "a"), TeskDiagnosticCode(TeskErrorDomain::io, "a"));
    // The same name under another domain is another code.
    EXPECT_FALSE(TeskDiagnosticCode(TeskErrorDomain::io, "a") == TeskDiagnosticCode(TeskErrorDomain::pdf, "a"));
}

TEST(TeskInvariantError, EqualityMessageAndFields) {
    // The name alone and the full code are two ways to build the same error; the short form fills
    // in the invariant domain.
    const TeskInvariantError a("sha256-digest-length");
    const TeskInvariantError b(TeskDiagnosticCode(TeskErrorDomain::invariant, "sha256-digest-length"));
    const TeskInvariantError c("pdf-object-span");
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(a.diagnosticCode().description(), "invariant.sha256-digest-length");
    EXPECT_EQ(a.userMessage(), "Tesk stopped because of an internal error.");
    EXPECT_TRUE(a.diagnosticFields().empty());
}

// The shared helper of every later error type.
enum class SampleReason { first, secondCase };
// The argument has no name because only its type matters: it selects this table for SampleReason.
// The hyphenated texts given here are what ends up in the code.
constexpr auto teskRawValueTable(SampleReason) {
    return std::to_array<RawValueEntry<SampleReason>>({{SampleReason::first, "first"},
                                                       {SampleReason::secondCase, "second-case"}});
}
// The domain is fixed by the template argument and the constructor is inherited, so an error type
// of this kind adds only its user message.
struct SampleError : TeskReasonError<SampleReason, TeskErrorDomain::pdf> {
    using TeskReasonError::TeskReasonError;
    std::string userMessage() const override { return "sample"; }
};

TEST(TeskReasonError, CodeFromDomainAndReason) {
    const SampleError error(SampleReason::secondCase);
    // "pdf" comes from the template argument and "second-case" from the table above, not from the
    // enumerator's spelling.
    EXPECT_EQ(error.diagnosticCode().description(), "pdf.second-case");
    EXPECT_STREQ(error.what(), "pdf.second-case");
    EXPECT_TRUE(error.diagnosticFields().empty());
    EXPECT_EQ(error, SampleError(SampleReason::secondCase));
    EXPECT_FALSE(error == SampleError(SampleReason::first));
    // Caught through the base type, as a general handler would do it. name() is the part after the
    // dot, without the domain.
    try {
        throw SampleError(SampleReason::first);
    } catch (const TeskDiagnosableError& caught) {
        EXPECT_EQ(caught.diagnosticCode().name(), "first");
    }
}

TEST(TeskCheckCancellation, ThrowsSystemCancellationOnlyWhenTheTaskWasCancelled) {
    // Called first with no scope installed and then with a scope whose source has not been
    // stopped; neither may throw.
    EXPECT_NO_THROW(teskCheckCancellation());
    std::stop_source source;
    PlatformCancellationScope scope(source.get_token());
    EXPECT_NO_THROW(teskCheckCancellation());
    source.request_stop();
    try {
        teskCheckCancellation();
        // Reached only if the check returned normally, which would otherwise let the test pass
        // without an exception.
        FAIL() << "no cancellation";
    } catch (const TeskCancellationError& error) {
        EXPECT_EQ(error.origin, TeskCancellationError::Origin::system);
    }
}

// An invalid name ends the process instead of throwing, so no handler ever sees a code with a
// malformed name. The empty name is refused in the same way as one with capitals and an
// underscore.
TEST(TeskDiagnosticCodeDeathTest, InvalidNameStopsTheProgram) {
    EXPECT_DEATH(TeskDiagnosticCode(TeskErrorDomain::io, "Bad_Name"), "invalid diagnostic code name");
    EXPECT_DEATH(TeskDiagnosticCode(TeskErrorDomain::io, ""), "invalid diagnostic code name");
}

} // namespace
} // namespace tesk
