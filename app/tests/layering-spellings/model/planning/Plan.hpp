#pragma once
// A table in a file named .inc is read because this header includes it.
#include "app/model/planning/Included.inc"
