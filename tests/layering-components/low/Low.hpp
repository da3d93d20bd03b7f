#pragma once
// The table is read because this header includes it.
#include "low/Table.inc"
