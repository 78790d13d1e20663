// The identifier of the machine the core runs on.
//
// The identifier comes from a site-provided script, run relative to the
// working directory; when it yields nothing, a fixed fallback stands in, so
// getMachineId never fails. The core calls it once at start-up, before it
// drops privileges. All functions are reentrant (they only run commands and
// compute); fallbackMachineDigits is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

// Everything `command` printed on its standard output, or an empty string
// when it could not be started or its output could not be read.
std::string getCommandOutput(const char* command);

// Output of "sudo -n ./scripts/get_id.sh", else of "./scripts/get_id.sh",
// else the fallback identifier: fallbackMachineDigits() followed by "\n".
// The output is kept byte for byte, trailing line feed included.
std::string getMachineId();

// Same order of attempts with command lines of the caller's choice.
std::string getMachineId(const char* privilegedCommand, const char* plainCommand);

// The 64 lower-case hexadecimal digits of the fallback identifier: a SHA-256
// digest computed on first use over an input of this program's own. Seeing
// them in an identifier means no identity script answered.
std::string_view fallbackMachineDigits();
