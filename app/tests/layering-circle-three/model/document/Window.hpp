#pragma once
// document -> diagnostics -> settings -> document, each after two other includes.
#include "app/model/kit/Kit.hpp"
#include "app/model/planning/Plan.hpp"
#include "app/model/diagnostics/Record.hpp"
