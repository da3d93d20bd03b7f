#pragma once
#/**/include "app/model/signing/Session.hpp"
