// AFC packets: the 40-byte header and the codec of whole packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace pelorus::services::afc {

enum class AfcOperation : std::uint64_t {
  Status = 1,
  Data = 2,
  ReadDir = 3,
  ReadFile = 4,
  WriteFile = 5,
  WritePart = 6,
  Truncate = 7,
  RemovePath = 8,
  MakeDir = 9,
  GetFileInfo = 10,
  GetDevInfo = 11,
  WriteFileAtom = 12,
  FileOpen = 13,
  FileOpenRes = 14,
  Read = 15,
  Write = 16,
  FileSeek = 17,
  FileTell = 18,
  FileTellRes = 19,
  FileClose = 20,
  FileSetSize = 21,
  GetConInfo = 22,
  SetConOptions = 23,
  RenamePath = 24,
  SetFsBs = 25,
  SetSocketBs = 26,
  FileLock = 27,
  MakeLink = 28,
  GetFileHash = 29,
  SetFileTime = 30,
  RemovePathAndContents = 34,
};

// The operation's name, or its number for codes without one.
std::string operation_name(AfcOperation op);

inline constexpr std::string_view kMagic = "CFA6LPAA";
inline constexpr std::size_t kHeaderLen = 40;
// Largest header payload and payload we accept from the device.
inline constexpr std::uint64_t kMaxHeaderPayload = 64 * 1024;
inline constexpr std::uint64_t kMaxPayload = 16 * 1024 * 1024;

struct AfcPacketHeader {
  std::uint64_t magic = 0;  // the eight magic bytes as a little-endian number
  std::uint64_t entire_len = 0;
  std::uint64_t header_payload_len = 0;
  std::uint64_t packet_num = 0;
  AfcOperation operation = AfcOperation::Status;

  static std::uint64_t magic_value();
  Bytes serialize() const;
  std::string debug() const;
};

struct AfcPacket {
  AfcPacketHeader header;
  Bytes header_payload;
  Bytes payload;

  // A request packet with lengths worked out from its parts.
  static AfcPacket request(AfcOperation op, std::uint64_t packet_num, Bytes header_payload, Bytes payload);
  Bytes serialize() const;
  std::string debug() const;
};

// Decodes and checks a received 40-byte header: operation code first, then
// magic, then the two lengths (which must be ordered and within bounds).
AfcPacketHeader parse_header(ByteView bytes);

}  // namespace pelorus::services::afc
