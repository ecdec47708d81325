/*
 * Keys and releases a transmitter through a rigctld server or a serial control line, or leaves
 * keying to VOX. Preset only parses the choice; Open then connects and puts the transmitter in the
 * released state, and Key and Unkey switch it. The flag keyed_ records that a release is owed, so
 * Unkey and Release do nothing without an earlier Key. Failures throw CommandError, except in
 * Release, which prints them so that the destructor can call it.
 */
#include "tools/ptt_control.h"

#include <fcntl.h>
#include <hamlib/rig.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/command_error.h"

namespace {

// rigctld's own default address.
constexpr const char* kDefaultRigctld = "127.0.0.1:4532";
// A rig that has not answered in this long is not going to.
constexpr const char* kRigTimeoutMs = "1500";

std::string SystemError() { return std::strerror(errno); }

// hamlib's short text for a result, without the debug trace rigerror adds.
std::string RigError(int code) {
  // Trailing line ends are stripped because the text is placed inside parentheses in a one-line
  // message.
  std::string text = rigerror2(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// The release comes first because it still needs the open rig or serial descriptor.
PttControl::~PttControl() {
  Release();
  if (rig_ != nullptr) {
    RIG* rig = static_cast<RIG*>(rig_);
    rig_close(rig);
    rig_cleanup(rig);
    rig_ = nullptr;
  }
  if (serial_ >= 0) close(serial_);
  serial_ = -1;
}

void PttControl::Preset(const std::string& how) {
  const auto bad = [&](const std::string& problem) {
    return CommandError("--ptt '" + how + "': " + problem, kExitUsage);
  };
  if (how == "vox") {
    kind_ = Kind::kVox;
  } else if (how == "rigctld") {
    kind_ = Kind::kRigctld;
    address_ = kDefaultRigctld;
  } else if (how.rfind("rigctld:", 0) == 0) {
    kind_ = Kind::kRigctld;
    address_ = how.substr(8);
    // The last colon separates the port, so a host may itself contain colons: "::1:4532" splits
    // into "::1" and "4532".
    const std::size_t colon = address_.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address_.size())
      throw bad("expected rigctld:HOST:PORT");
    for (std::size_t i = colon + 1; i < address_.size(); ++i) {
      if (address_[i] < '0' || address_[i] > '9') throw bad("the port is not a number");
    }
  } else if (how.rfind("serial:", 0) == 0) {
    kind_ = Kind::kSerial;
    const std::size_t colon = how.rfind(':');
    const std::string line = how.substr(colon + 1);
    // The prefix "serial:" is 7 characters: in "serial:/dev/ttyUSB0:rts" the last colon is at 19,
    // giving the 12 characters "/dev/ttyUSB0". In "serial:rts" the last colon is the prefix's own,
    // at 6, so the address stays empty and is refused.
    address_ = how.substr(7, colon > 7 ? colon - 7 : 0);
    if (colon <= 7 || address_.empty())
      throw bad("expected serial:DEVICE:rts or serial:DEVICE:dtr");
    if (line != "rts" && line != "dtr") throw bad("the line must be rts or dtr");
    rts_ = line == "rts";
  } else {
    throw bad("expected rigctld[:HOST:PORT], serial:DEVICE:rts|dtr or vox");
  }
}

std::string PttControl::Describe() const {
  switch (kind_) {
    case Kind::kVox:
      return "VOX";
    case Kind::kRigctld:
      return "rigctld at " + address_;
    case Kind::kSerial:
      return "serial port " + address_ + (rts_ ? " (RTS)" : " (DTR)");
    case Kind::kNone:
      break;
  }
  return "no transmitter keying";
}

void PttControl::Open() {
  // An existing connection is kept, so a repeated Open does not connect twice; VOX passes both
  // branches untouched.
  if (kind_ == Kind::kRigctld && rig_ == nullptr) {
    rig_set_debug(RIG_DEBUG_NONE);
    RIG* rig = rig_init(RIG_MODEL_NETRIGCTL);
    if (rig == nullptr) throw CommandError(Describe() + ": hamlib has no network rig control");
    rig_set_conf(rig, rig_token_lookup(rig, "rig_pathname"), address_.c_str());
    rig_set_conf(rig, rig_token_lookup(rig, "timeout"), kRigTimeoutMs);
    // Without retries a silent server costs one timeout per request, not several.
    rig_set_conf(rig, rig_token_lookup(rig, "retry"), "0");
    const int result = rig_open(rig);
    if (result != RIG_OK) {
      rig_cleanup(rig);
      throw CommandError(Describe() + ": not answering (" + RigError(result) + ")");
    }
    // Stored before the first command because SetRigPtt uses rig_, and so that the destructor
    // closes the rig if that command throws.
    rig_ = rig;
    SetRigPtt(false);
  }
  if (kind_ == Kind::kSerial && serial_ < 0) {
    // O_NONBLOCK keeps open from waiting for a carrier signal, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = open(address_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw CommandError(Describe() + ": cannot open: " + SystemError());
    if (!isatty(fd)) {
      close(fd);
      throw CommandError(Describe() + ": not a serial line");
    }
    serial_ = fd;
    // Opening a port raises RTS and DTR on Linux: drop the keying line.
    SetSerialLine(false);
  }
}

void PttControl::SetRigPtt(bool on) {
  const int result =
      rig_set_ptt(static_cast<RIG*>(rig_), RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
  if (result != RIG_OK) {
    throw CommandError(Describe() + ": cannot " + (on ? "key" : "release") + " the transmitter (" +
                       RigError(result) + ")");
  }
}

void PttControl::SetSerialLine(bool on) {
  const int bits = rts_ ? TIOCM_RTS : TIOCM_DTR;
  // TIOCMBIS and TIOCMBIC change only the bits given, so the other control line keeps its state.
  if (ioctl(serial_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    throw CommandError(Describe() + ": cannot " + (on ? "raise" : "drop") +
                       (rts_ ? " RTS: " : " DTR: ") + SystemError());
  }
}

void PttControl::Key() {
  // Marked first: a rig that fails half-way is still released on the way out.
  keyed_ = true;
  if (kind_ == Kind::kRigctld) SetRigPtt(true);
  if (kind_ == Kind::kSerial) SetSerialLine(true);
}

void PttControl::Unkey() {
  if (!keyed_) return;
  if (kind_ == Kind::kRigctld) SetRigPtt(false);
  if (kind_ == Kind::kSerial) SetSerialLine(false);
  // Cleared only after the release succeeded: if it throws, the flag stays set and a later Release
  // tries again.
  keyed_ = false;
}

void PttControl::Release() {
  if (!keyed_) return;
  try {
    Unkey();
  } catch (const CommandError& error) {
    // Gives up after this attempt, so the destructor does not repeat a release that Release has
    // already reported as failed.
    keyed_ = false;
    std::fprintf(stderr, "mt63: %s\n", error.what());
  }
}
