/*
 * Supplies the voice as 16-bit samples at voiceRate, read from a WAV file or computed as a sine.
 * The reader loads the whole file, walks its chunks, demands a matching format chunk and returns
 * the first data chunk after it; everything else ends in an exception that names the file.
 */
#include "tools/phone/orrin_app/voice_source.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tools::phone::orrin_app {

namespace {

constexpr std::size_t kMaxWav = 64u << 20;

// Going through uint8_t stops a signed char such as 0x80 from spreading its sign bit over the
// higher bytes.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

}  // namespace

std::vector<std::int16_t> wavSamples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::string bytes;
  // One byte more than allowed, so that a file over the limit shows by filling it.
  bytes.resize(kMaxWav + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxWav) throw std::runtime_error(file.string() + " is larger than 64 MiB");
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error(file.string() + " is no WAV file");
  bool format = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    // The loop condition keeps body within the file, so the subtraction cannot wrap.
    if (size > bytes.size() - body) throw std::runtime_error(file.string() + " is cut short");
    if (id == "fmt ") {
      // The size is tested first, because the later reads reach up to byte 16 of the chunk.
      if (size < 16 || le16(bytes, body) != 1 || le16(bytes, body + 2) != 1 || le32(bytes, body + 4) != voiceRate ||
          le16(bytes, body + 14) != 16)
        throw std::runtime_error(file.string() + " is not 16-bit PCM, one channel, 48000 Hz");
      format = true;
    } else if (id == "data") {
      if (!format) throw std::runtime_error(file.string() + " has its samples before their format");
      std::vector<std::int16_t> samples(size / 2);
      // Leaves the loop for the final throw, so callers never get an empty voice.
      if (samples.empty()) break;
      std::memcpy(samples.data(), bytes.data() + body, samples.size() * 2);
      return samples;
    }
    // RIFF pads chunks to even length: a size of 5 moves on by 6.
    at = body + size + (size & 1);
  }
  throw std::runtime_error(file.string() + " holds no samples");
}

std::vector<std::int16_t> tone(double hertz, double seconds) {
  // Negative durations count as zero and give no samples.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(std::max(0.0, seconds) * voiceRate));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(std::lround(8192 * std::sin(2 * M_PI * hertz * double(i) / voiceRate)));
  return samples;
}

}  // namespace tools::phone::orrin_app
