// Placeholder command group so the harness has at least one command; the
// engine's commands live in their own files.
#include "Vprobe.h"

VPROBE_COMMAND("version", "version", [](const vprobe::Args&) {
    vprobe::WriteOut("vprobe 1.4.1\n");
    return 0;
});
