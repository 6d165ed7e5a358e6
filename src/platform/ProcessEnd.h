#pragma once

namespace zemrix {

// Whether the process is ending under the library. On Windows, a DLL detached
// from a terminating process runs its static destructors after every other
// thread has been ended, possibly inside a lock or a queue: unload work that
// signals, waits for or joins other threads must be skipped then. Elsewhere
// the other threads still run at exit, and this is always false.
bool ProcessIsEnding();

}  // namespace zemrix
