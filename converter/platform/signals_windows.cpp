#include "platform/signals.h"

// A console program on Windows has no broken-pipe signal, and its Ctrl-C
// handler runs while the files are still open, so they cannot be removed.
void PrepareProcess(void (*)()) {}

bool StandardOutputWasClosed() { return false; }

void HoldSignals() {}

void ReleaseSignals() {}
