#pragma once
// A PCM WAV file (16-bit mono sine tone) of a given length, for media tests and benchmarks.
#include <cmath>
#include <cstdint>
#include <string>

namespace schemetest {

inline std::string WavBytes(double seconds, uint32_t rate = 44100) {
  const auto samples = static_cast<uint32_t>(seconds * rate);
  const uint32_t data = samples * 2;
  std::string out;
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto put16 = [&](uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  put32(36 + data);
  out += "WAVEfmt ";
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  out += "data";
  put32(data);
  for (uint32_t i = 0; i < samples; ++i) {
    put16(static_cast<uint16_t>(static_cast<int16_t>(3000 * std::sin(i * 2 * M_PI * 440 / rate))));
  }
  return out;
}

}  // namespace schemetest
