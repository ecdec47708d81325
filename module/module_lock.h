#pragma once

// The module-wide lock every export takes for its whole run, so that a host
// that calls from several threads at once gets its calls one after another
// instead of corrupting the module's state. The rule for hosts stays "one
// call at a time"; this only makes a faulty host safe. The lock is
// recursive: InvokeKQSetup calls InitKQMode, and a host's window procedure
// may call an export from inside the modal setup dialog on the same thread.
class ModuleLock {
 public:
  ModuleLock();
  ~ModuleLock();
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
};
