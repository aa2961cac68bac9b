// A named point at which a test can hold the process: with VT_PAUSE_AT
// naming the point and VT_PAUSE_DIR a folder holding the FIFOs "reached"
// and "go", PausePoint writes the point's name to "reached" and then waits
// for a line on "go". Without both variables (or at any other point) it does
// nothing. A test orders two runs, or kills one at an exact step, this way
// rather than by timing.
//
// A point that passes a file's path holds the process only for that file
// when VT_PAUSE_AT is "NAME@FILE" (FILE: the whole path or its last names);
// a plain "NAME" holds it at every file. The line written is "NAME PATH".
#pragma once

#include <functional>
#include <string>

namespace vt {

void PausePoint(const char* name);
// The same; armed runs first, only when this point is the one a test holds
// the process at (it brings the process into the state the test kills it in).
void PausePoint(const char* name, const std::function<void()>& armed);
// The same for a point reached for a file at path.
void PausePointAt(const char* name, const std::string& path);

}  // namespace vt
