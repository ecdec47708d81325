#pragma once

#include <string>

// Keys and releases the transmitter: through hamlib's network rig control
// (rigctld, which drives the radio), a serial line's RTS or DTR, or nothing
// at all (VOX: the radio keys itself on the sound, and the transmission
// starts with a lead-in of idle symbols so that it has opened before the
// text). Once keyed, the destructor releases it, so every way out of a
// command (an error, a signal noted by StopSignal, a closed pipe) unkeys.
class PttControl {
 public:
  enum class Kind { kNone, kVox, kRigctld, kSerial };

  PttControl() = default;
  ~PttControl();
  PttControl(const PttControl&) = delete;
  PttControl& operator=(const PttControl&) = delete;

  // "rigctld", "rigctld:HOST:PORT", "serial:DEVICE:rts", "serial:DEVICE:dtr"
  // or "vox"; throws a usage CommandError naming the option otherwise.
  void Preset(const std::string& how);
  // Connects to rigctld or opens the serial line, leaving the transmitter
  // released; throws CommandError naming the rig or the port.
  void Open();
  // Both throw CommandError when the rig or the line does not do it.
  void Key();
  void Unkey();
  // Unkeys if keyed; reports a failure on standard error instead of throwing.
  void Release();

  Kind kind() const { return kind_; }
  bool keyed() const { return keyed_; }
  // "rigctld at 127.0.0.1:4532", "serial port /dev/ttyUSB0 (RTS)", "VOX".
  std::string Describe() const;

 private:
  void SetSerialLine(bool on);
  void SetRigPtt(bool on);

  Kind kind_ = Kind::kNone;
  std::string address_;  // HOST:PORT, or the serial device
  bool rts_ = true;
  void* rig_ = nullptr;  // RIG*
  int serial_ = -1;
  bool keyed_ = false;
};
