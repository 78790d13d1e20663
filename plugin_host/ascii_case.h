// Case-insensitive ordering of file names, the way strcasecmp does it in
// the "C" locale: bytes compared as unsigned after folding A-Z to a-z, so
// the result does not depend on the process locale.
#pragma once

#include <string_view>

// Negative, zero or positive as a sorts before, with or after b.
int compareIgnoringAsciiCase(std::string_view a, std::string_view b);
