#pragma once
// Whether the display the environment names can carry the program's windows. Qt's X11
// platform ends the process (abort) when it cannot open its display, before the program could
// say anything: a stale DISPLAY in a cron job would then leave no trace. The program asks
// first, with the same library Qt uses, and runs headless instead.
#include <QString>

// Why the display named by the environment cannot be opened (an X display that does not answer,
// or a Wayland display alone where Qt's Wayland platform is missing), as one line for the user;
// empty when it can, when none is named, or when the windows go elsewhere (QT_QPA_PLATFORM naming
// another platform than X11).
QString unusableDisplay();
