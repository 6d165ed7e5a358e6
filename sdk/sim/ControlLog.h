#pragma once
// A record of the control commands that reach the simulated cameras, for
// tests that drive a host process and cannot read the in-process records:
// when ZEMRIX_SIM_CONTROL_LOG names a file, each command is appended to it
// as one line.
#include <string>

namespace sdksim {

// Appends `line` and a newline to the file named by ZEMRIX_SIM_CONTROL_LOG;
// nothing when the variable is unset or empty. The file is opened and closed
// per line, so the record is complete even if the process dies; callers
// serialise their calls.
void AppendControlLog(const std::string& line);

}  // namespace sdksim
