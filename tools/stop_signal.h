#pragma once

#include <csignal>

// Ctrl-C, SIGTERM and SIGHUP asked to end a live run: the handler only
// notes it, and the loops that talk to a device or a transmitter check it
// between blocks, so that they end through their normal path (the
// transmitter unkeyed, the receiver flushed). A closed pipe is ignored as a
// signal and shows as a write error (EPIPE) instead.
class StopSignal {
 public:
  // Installs the handlers without SA_RESTART, so a blocking read returns EINTR.
  static void Install();
  static bool Requested();
  // The signal that asked to stop, 0 when none did.
  static int Number();
};
