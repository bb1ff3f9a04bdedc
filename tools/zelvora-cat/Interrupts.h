// SIGINT, SIGTERM and SIGHUP end zelvora-cat promptly, also while the library
// waits on a stalled server. The signals are blocked on every thread and
// taken by one thread of ours (sigwait), which may do what a signal handler
// may not: cancel the stream (zelvora_cancel) and end the part-location
// command's process group. The main thread then sees the cancel, closes the
// stream and calls End. Should it not get there in time (blocked in a write
// to a pipe nobody reads), the signal thread ends the process itself.
#pragma once

#include "tools/common/StreamLibrary.h"

namespace Interrupts {

// Blocks the signals on the calling thread, and so on every thread started
// after it (they inherit the mask), and starts the thread that takes them.
// Call first in main, before any other thread exists.
void Start();

// The stream a signal cancels; null: none (before the stream is closed, so
// that no cancel comes during or after zelvora_close). Also the temporary
// playlist to remove on an end by signal ("": none).
void Watch(const StreamApi* api, zelvora_stream* stream);
void RemoveOnEnd(const char* path);

// The signal that came, 0 while none did.
int Received();

// Prints "interrupted" and ends the process as the signal ends it (the
// shell's status 128 + the signal's number, 130 for SIGINT, 143 for
// SIGTERM). What was written stays written.
[[noreturn]] void End(int signalNumber);

}  // namespace Interrupts
