// The device's AFC status codes, carried by PelorusError's Afc variant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/pelorus_error.hpp"

namespace pelorus::services::afc {

class AfcError final : public ProtocolError {
 public:
  enum Code : std::uint64_t {
    Success = 0,
    UnknownError = 1,
    OpHeaderInvalid = 2,
    NoResources = 3,
    ReadError = 4,
    WriteError = 5,
    UnknownPacketType = 6,
    InvalidArg = 7,
    ObjectNotFound = 8,
    ObjectIsDir = 9,
    PermDenied = 10,
    ServiceNotConnected = 11,
    OpTimeout = 12,
    TooMuchData = 13,
    EndOfData = 14,
    OpNotSupported = 15,
    ObjectExists = 16,
    ObjectBusy = 17,
    NoSpaceLeft = 18,
    OpWouldBlock = 19,
    IoError = 20,
    OpInterrupted = 21,
    OpInProgress = 22,
    InternalError = 23,
    MuxError = 30,
    NoMem = 31,
    NotEnoughData = 32,
    DirNotEmpty = 33,
    UnknownOpcode = 34,
    InvalidMagic = 35,
    MissingAttribute = 36,
  };

  explicit AfcError(Code code) : code_(code) {}
  // The code's variant; nothing for 24 to 29 and above 36.
  static std::optional<Code> from_code(std::uint64_t code);

  Code code() const { return code_; }
  std::string display() const override;
  std::string debug() const override;
  // The code's position in the list of codes from 0: 0 to 23 stay, 30 to 36 become 24 to 30.
  std::uint32_t sub_code() const override;

 private:
  Code code_;
};

// The PelorusError (Afc) carrying `code`.
PelorusError afc_error(AfcError::Code code);

}  // namespace pelorus::services::afc
