#pragma once

namespace vt::ui {
// Creates the application and its forms and runs the message loop.
int ProgramMain(int argc, char** argv);
}
