#!/usr/bin/env python3
"""Writes the structured seeds of the exports fuzzer: scripts that set the
modem up, transmit a short text and feed the module's own audio back (as it
is, weaker, noisier, at another rate), so that fuzzing starts where the
receiver decodes and the gate decides. Each seed is laid out as libFuzzer's
FuzzedDataProvider reads it: integers from the end, backwards; text bytes
from the front.
  fuzz_seeds.py OUTPUT_DIR"""
import os
import sys

CALL_INIT, CALL_DECODE, CALL_LOOPBACK = 0, 3, 8
CALLS = 9  # calls the script chooses among
BANDWIDTHS = [500, 1000, 2000]
GAINS = [0.0, 0.1666, 1.0, 2.0, 6.0, 24.0]
RATES = [8000.0, 11025.0, 22050.0, 44100.0, 48000.0]  # the first entries of the fuzzer's table


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the fuzzer consumes them

    def integer(self, value, low, high):
        """ConsumeIntegralInRange: as many bytes as the range needs, most significant first."""
        span, count = high - low, 0
        while count < 8 and (span >> (8 * count)) > 0:
            count += 1
        result = value - low
        for k in reversed(range(count)):
            self.back.append((result >> (8 * k)) & 0xFF)

    def probability(self, p, bits):
        self.integer(round(p * (2**bits - 1)), 0, 2**bits - 1)

    def settings(self, bandwidth, interleave, integration, correction, snr, confidence, gain, filter_on):
        self.integer(BANDWIDTHS.index(bandwidth), 0, 2)
        self.integer(interleave, 0, 1)
        self.integer(integration, 0, 100)
        if correction == 1.0:
            self.integer(1, 0, 1)
        else:
            self.integer(0, 0, 1)
            self.probability((correction - 0.9) / 0.2, 64)
        self.probability(snr / 24.0, 32)
        self.probability(confidence, 32)
        self.integer(GAINS.index(gain), 0, 5)
        self.integer(1 if filter_on else 0, 0, 1)

    def init(self, rate):
        self.integer(CALL_INIT, 0, CALLS - 1)
        self.integer(1, 0, 1)  # a rate from the table
        self.integer(RATES.index(rate), 0, 19)

    def loopback(self, text, shift, noise_bits, block, room=64, noise_state=12345):
        self.integer(CALL_LOOPBACK, 0, CALLS - 1)
        self.integer(len(text), 1, 6)
        self.front += text.encode("ascii")
        self.integer(shift, 0, 15)
        self.integer(noise_bits, 0, 15)
        self.integer(noise_state, 0, 2**32 - 1)
        self.integer(block, 1, 4000)
        self.integer(room, 0, 64)

    def release(self):
        """DecodeKQDataA with a null block: pushes out what the receiver holds."""
        self.integer(CALL_DECODE, 0, CALLS - 1)
        self.integer(0, 0, 8000)
        self.integer(64, 0, 600)
        self.integer(0, 0, 7)

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


def seeds():
    # {name: (settings, rate, loopbacks, release)}
    plain = Seed()
    plain.settings(2000, 0, 4, 1.0, 9.5, 0.2, 2.0, False)
    plain.init(8000.0)
    plain.loopback("HI", 0, 0, 160)
    plain.release()
    yield "loopback-2000-clean", plain

    echo = Seed()
    echo.settings(2000, 0, 4, 1.0, 9.5, 0.2, 2.0, True)
    echo.init(8000.0)
    echo.loopback("ECHO", 2, 9, 441)
    yield "loopback-2000-echo-noisy", echo

    low = Seed()
    low.settings(2000, 0, 4, 1.0, 2.0, 0.1, 1.0, False)
    low.init(11025.0)
    low.loopback("CQ", 4, 11, 1024)
    low.release()
    yield "loopback-2000-low-squelch-11025", low

    weak = Seed()
    weak.settings(2000, 0, 4, 0.95, 12.0, 0.3, 6.0, False)
    weak.init(8000.0)
    weak.loopback("AB", 8, 6, 4000, room=3)
    yield "loopback-2000-weak-small-room", weak

    twice = Seed()
    twice.settings(2000, 0, 4, 1.0, 9.5, 0.2, 2.0, True)
    twice.init(8000.0)
    twice.loopback("A", 0, 0, 800)
    twice.loopback("B", 1, 4, 160)
    twice.release()
    yield "loopback-2000-twice", twice

    wide = Seed()
    wide.settings(1000, 0, 2, 1.0075, 4.0, 0.15, 2.0, False)
    wide.init(8000.0)
    wide.loopback("K", 0, 3, 320)
    yield "loopback-1000", wide


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, seed in seeds():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(seed.data())


if __name__ == "__main__":
    main()
