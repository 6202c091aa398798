// Setting up the process before the command runs: its standard streams, and
// the signals that would end it.
#ifndef KESTRIN_SIGNALS_H
#define KESTRIN_SIGNALS_H

// Prepares the process for the command: standard input, output and error
// that are closed are opened on the null device, so that no file the
// command opens takes their place; a broken pipe makes writes fail instead
// of ending the process; a write over the file-size limit fails (EFBIG)
// instead of ending it; and SIGINT, SIGTERM and SIGHUP first call
// `on_signal`, which may use only what is safe in a signal handler, and
// then end the process as the signal would have. A signal that the parent
// left ignored (nohup, say) stays ignored. On Windows, where no signal
// handler could remove an open file, it does nothing. Returns nothing: what
// cannot be set up stays as the process started.
void PrepareProcess(void (*on_signal)());

// Whether standard output was closed when PrepareProcess found it, and is
// the null device only as a stand-in.
bool StandardOutputWasClosed();

// From HoldSignals to ReleaseSignals, SIGINT, SIGTERM and SIGHUP wait: one
// that comes meanwhile is acted on (on_signal, then the end of the process)
// only once they are released. Nothing on Windows.
void HoldSignals();
void ReleaseSignals();

#endif
