// Built by no default target: its compile command gives this component's files the flags the
// layering check reads them with, as the real components' files take those of their sources.
#include "high/High.hpp"
