#include "der/revocation/OcspRequest.hpp"
#include "der/revocation/OcspError.hpp"
#include "der/tests/DerTestSupport.hpp"

namespace tesk::test {
TEST(OcspRequest, Placeholder) {}
}
