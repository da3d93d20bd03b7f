/*
 * Checks that each tested reason gives a stable code through what() or a user message, and that
 * related reasons share one message.
 */
#include "signing/identity/SignatureValueProviderError.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

TEST(SignatureValueProviderErrorTest, CodesAndSharedMessages) {
    using R = SignatureValueProviderError::Reason;
    const SignatureValueProviderError changed(R::signingIdentityChanged);
    EXPECT_STREQ(changed.what(), "signing.signing-identity-changed");
    // Compared with each other and not with a literal, so the wording may change as long as both
    // reasons change together.
    EXPECT_EQ(changed.userMessage(), SignatureValueProviderError(R::ambiguousSigningIdentity).userMessage());
    EXPECT_EQ(SignatureValueProviderError(R::signatureValueOutOfBounds).userMessage(),
              "The card could not complete the signature. Nothing was signed.");
    EXPECT_EQ(SignatureValueProviderError(R::keyOperationFailed).userMessage(),
              SignatureValueProviderError(R::signingIdentityUnreadable).userMessage());
    EXPECT_EQ(SignatureValueProviderError(R::tokenAccessDenied).userMessage(),
              "Access to the card was refused by the system. Nothing was signed.");
}

} // namespace
} // namespace tesk
