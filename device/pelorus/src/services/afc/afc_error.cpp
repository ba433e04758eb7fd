#include "services/afc/afc_error.hpp"

#include <iterator>
#include <memory>

namespace pelorus::services::afc {
namespace {

struct Entry {
  AfcError::Code code;
  const char* name;
  const char* text;
};

constexpr Entry kEntries[] = {
    {AfcError::Success, "Success", "Success"},
    {AfcError::UnknownError, "UnknownError", "Unknown error"},
    {AfcError::OpHeaderInvalid, "OpHeaderInvalid", "Operation header invalid"},
    {AfcError::NoResources, "NoResources", "No resources available"},
    {AfcError::ReadError, "ReadError", "Read error"},
    {AfcError::WriteError, "WriteError", "Write error"},
    {AfcError::UnknownPacketType, "UnknownPacketType", "Unknown packet type"},
    {AfcError::InvalidArg, "InvalidArg", "Invalid argument"},
    {AfcError::ObjectNotFound, "ObjectNotFound", "Object not found"},
    {AfcError::ObjectIsDir, "ObjectIsDir", "Object is a directory"},
    {AfcError::PermDenied, "PermDenied", "Permission denied"},
    {AfcError::ServiceNotConnected, "ServiceNotConnected", "Service not connected"},
    {AfcError::OpTimeout, "OpTimeout", "Operation timed out"},
    {AfcError::TooMuchData, "TooMuchData", "Too much data"},
    {AfcError::EndOfData, "EndOfData", "End of data"},
    {AfcError::OpNotSupported, "OpNotSupported", "Operation not supported"},
    {AfcError::ObjectExists, "ObjectExists", "Object already exists"},
    {AfcError::ObjectBusy, "ObjectBusy", "Object is busy"},
    {AfcError::NoSpaceLeft, "NoSpaceLeft", "No space left"},
    {AfcError::OpWouldBlock, "OpWouldBlock", "Operation would block"},
    {AfcError::IoError, "IoError", "I/O error"},
    {AfcError::OpInterrupted, "OpInterrupted", "Operation interrupted"},
    {AfcError::OpInProgress, "OpInProgress", "Operation in progress"},
    {AfcError::InternalError, "InternalError", "Internal error"},
    {AfcError::MuxError, "MuxError", "Multiplexer error"},
    {AfcError::NoMem, "NoMem", "Out of memory"},
    {AfcError::NotEnoughData, "NotEnoughData", "Not enough data"},
    {AfcError::DirNotEmpty, "DirNotEmpty", "Directory not empty"},
    {AfcError::UnknownOpcode, "UnknownOpcode", "Unknown AFC opcode"},
    {AfcError::InvalidMagic, "InvalidMagic", "Invalid AFC magic"},
    {AfcError::MissingAttribute, "MissingAttribute", "Missing file attribute"},
};

const Entry* find(std::uint64_t code) {
  for (const auto& e : kEntries)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

std::optional<AfcError::Code> AfcError::from_code(std::uint64_t code) {
  if (const Entry* e = find(code)) return e->code;
  return std::nullopt;
}

std::string AfcError::display() const { return find(code_)->text; }
std::string AfcError::debug() const { return find(code_)->name; }

std::uint32_t AfcError::sub_code() const { return static_cast<std::uint32_t>(find(code_) - std::begin(kEntries)); }

PelorusError afc_error(AfcError::Code code) {
  return PelorusError::wrap(PelorusError::Kind::Afc, std::make_shared<const AfcError>(code));
}

}  // namespace pelorus::services::afc
