// Program entry of the windowed program. The start-up sequence lives in the
// ui layer so that tests can drive it.
#include "ui/ProgramEntry.h"

int main(int argc, char** argv) { return vt::ui::ProgramMain(argc, argv); }
