/*
 * Names the signing session's header through a macro that the include expands.
 */
#pragma once
#define SESSION_HEADER "app/model/signing/Session.hpp"
#include SESSION_HEADER
