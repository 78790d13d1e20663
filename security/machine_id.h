// The identifier of the machine the core runs on.
//
// The identifier comes from a site-provided script, "./scripts/get_id.sh",
// run relative to the working directory; when it yields nothing, a fixed
// fallback stands in, so getMachineId never fails. The core reads it once
// at start-up, before it drops privileges, and so possibly as root: the
// script runs without a shell, with nothing on its standard input and
// error, under a deadline, and a root core refuses a script that anybody
// but root could have changed. All functions are reentrant.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IdentityScript {
  std::string path = "./scripts/get_id.sh";
  // The script is killed, and the fallback used, when it runs longer.
  std::chrono::milliseconds deadline{5000};
};

struct MachineIdentity {
  std::string id;
  // Why the script was not run although it is there; empty otherwise. The
  // caller logs it.
  std::string refusal;
};

// Everything `argv` printed on its standard output, when it exits with 0
// before `deadline`; nullopt otherwise (it could not start, failed, or was
// killed at the deadline, together with what it started). Runs no shell;
// standard input and error are /dev/null.
std::optional<std::string> getCommandOutput(const std::vector<std::string>& argv,
                                            std::chrono::milliseconds deadline);

// The script's output byte for byte, trailing line feed included; run
// through "sudo -n" first unless the caller is root. Else the fallback
// identifier: fallbackMachineDigits() followed by "\n".
MachineIdentity readMachineIdentity(const IdentityScript& script = {});

// readMachineIdentity().id, for plug-ins.
std::string getMachineId();

// The 64 lower-case hexadecimal digits of the fallback identifier: a SHA-256
// digest computed on first use over an input of this program's own. Seeing
// them in an identifier means no identity script answered.
std::string_view fallbackMachineDigits();
