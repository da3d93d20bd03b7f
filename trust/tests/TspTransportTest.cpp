#include "trust/TspTransport.hpp"
