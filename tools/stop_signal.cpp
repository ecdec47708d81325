/*
 * Keeps the number of the last stop signal in one variable that the queries read. Nothing clears
 * it, so a request stays in force.
 */
#include "tools/stop_signal.h"

#include <signal.h>

namespace {

// A signal handler may safely write this type while the interrupted code reads it.
volatile std::sig_atomic_t stopNumber = 0;

extern "C" void NoteStop(int signalNumber) { stopNumber = signalNumber; }

}  // namespace

void StopSignal::Install() {
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool StopSignal::Requested() { return stopNumber != 0; }

int StopSignal::Number() { return stopNumber; }
