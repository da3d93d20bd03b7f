#pragma once
// Two includes of other folders before the one that closes the circle.
#include "app/model/kit/Kit.hpp"
#include "app/model/settings/Form.hpp"
#include "app/model/signing/Session.hpp"
