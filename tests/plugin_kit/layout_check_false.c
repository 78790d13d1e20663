/* Must not compile: a layout check that fails stops a C99 build. */
#include "dvr/layout_check.h"

DVR_LAYOUT_CHECK(deliberately_false, sizeof(int) == 0);
