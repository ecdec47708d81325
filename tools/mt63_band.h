#pragma once

// Where an MT63 signal sits in the audio: bandwidth B spans 500 .. 500 + B Hz
// when the sender is on frequency.
constexpr double kMt63BandBottomHz = 500.0;
// Sound cards and servers all take this rate; the tool uses it on devices.
constexpr int kDeviceRate = 48000;
