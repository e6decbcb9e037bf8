// Waiting for SIGTERM or SIGINT without a signal handler: block() must run on
// the main thread before any other thread exists (threads inherit the mask),
// then wait() returns the signal that arrived.
#pragma once

namespace vez::servers {

void blockTermSignals();
int waitTermSignal();

}  // namespace vez::servers
