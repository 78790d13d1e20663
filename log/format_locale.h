// The process-wide formatting locale behind every "{:L}" field.
#pragma once

#include <locale>

namespace ev::core {

// "en_US.UTF-8" when the machine has it, else a copy of the global locale.
// Built once, on first use, by whichever thread asks first.
const std::locale& getLoc();

}  // namespace ev::core
