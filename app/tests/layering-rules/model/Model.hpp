#pragma once
// It includes nothing of the application: its folder yields no include.
#include <string>
