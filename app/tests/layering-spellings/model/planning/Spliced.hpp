#pragma once
#inc\
lude "app/model/signing/Session.hpp"
