#pragma once
// The macro is defined nowhere the compiler looks when it reads this file.
#include SESSION_HEADER
