#pragma once

#include "trust/TrustSnapshot.hpp"

#include <string>

namespace tesk::test {

TrustInstant instantAt(const char* text);
// 32 bytes, every byte `fill` (a digest that sorts by its fill byte).
TrustBytes digestOf(std::uint8_t fill);
// A caQc (or qtst) service with one identity of digest `fill` and one open granted interval.
TrustService serviceWith(std::uint8_t fill, TrustService::ServiceType type = TrustService::ServiceType::caQc);
// A small payload that passes validation: one LOTL source, one TSL source, two services.
TrustSnapshotPayload validPayload();
// Every optional field and kind present, for encode/decode round trips.
TrustSnapshotPayload richPayload();
std::string readFile(const std::string& path);

} // namespace tesk::test
