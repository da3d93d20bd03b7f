// Arbitrary bytes through the snapshot decoder and validator: no input may crash, and whatever
// decodes must encode to text that decodes to an equal payload.

#include "trust/TrustSnapshotError.hpp"
#include "trust/TrustSnapshotSchema.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tesk;
    try {
        const auto payload = TrustSnapshotPayload::decode(std::span<const std::uint8_t>(data, size));
        if (TrustSnapshotPayload::decode(payload.encode()) != payload) {
            std::abort();
        }
        try {
            TrustSnapshotSchema::validate(payload, TrustSnapshotLimits::standard);
            // A valid payload is already canonical.
            if (TrustSnapshotSchema::canonicalized(payload) != payload) {
                std::abort();
            }
        } catch (const TrustSnapshotError&) {
        }
    } catch (const TrustSnapshotError&) {
    } catch (const TrustSnapshotDecodingError&) {
    }
    return 0;
}
