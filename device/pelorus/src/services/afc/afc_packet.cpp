#include "services/afc/afc_packet.hpp"

#include "core/pelorus_error.hpp"
#include "services/afc/afc_error.hpp"

namespace pelorus::services::afc {
namespace {

void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t load_u64(ByteView b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

std::string operation_name(AfcOperation op) {
  switch (op) {
    case AfcOperation::Status:
      return "Status";
    case AfcOperation::Data:
      return "Data";
    case AfcOperation::ReadDir:
      return "ReadDir";
    case AfcOperation::ReadFile:
      return "ReadFile";
    case AfcOperation::WriteFile:
      return "WriteFile";
    case AfcOperation::WritePart:
      return "WritePart";
    case AfcOperation::Truncate:
      return "Truncate";
    case AfcOperation::RemovePath:
      return "RemovePath";
    case AfcOperation::MakeDir:
      return "MakeDir";
    case AfcOperation::GetFileInfo:
      return "GetFileInfo";
    case AfcOperation::GetDevInfo:
      return "GetDevInfo";
    case AfcOperation::WriteFileAtom:
      return "WriteFileAtom";
    case AfcOperation::FileOpen:
      return "FileOpen";
    case AfcOperation::FileOpenRes:
      return "FileOpenRes";
    case AfcOperation::Read:
      return "Read";
    case AfcOperation::Write:
      return "Write";
    case AfcOperation::FileSeek:
      return "FileSeek";
    case AfcOperation::FileTell:
      return "FileTell";
    case AfcOperation::FileTellRes:
      return "FileTellRes";
    case AfcOperation::FileClose:
      return "FileClose";
    case AfcOperation::FileSetSize:
      return "FileSetSize";
    case AfcOperation::GetConInfo:
      return "GetConInfo";
    case AfcOperation::SetConOptions:
      return "SetConOptions";
    case AfcOperation::RenamePath:
      return "RenamePath";
    case AfcOperation::SetFsBs:
      return "SetFsBs";
    case AfcOperation::SetSocketBs:
      return "SetSocketBs";
    case AfcOperation::FileLock:
      return "FileLock";
    case AfcOperation::MakeLink:
      return "MakeLink";
    case AfcOperation::GetFileHash:
      return "GetFileHash";
    case AfcOperation::SetFileTime:
      return "SetFileTime";
    case AfcOperation::RemovePathAndContents:
      return "RemovePathAndContents";
  }
  return std::to_string(static_cast<std::uint64_t>(op));
}

std::uint64_t AfcPacketHeader::magic_value() {
  return load_u64(ByteView(reinterpret_cast<const std::uint8_t*>(kMagic.data()), kMagic.size()), 0);
}

Bytes AfcPacketHeader::serialize() const {
  Bytes out;
  out.reserve(kHeaderLen);
  put_u64(out, magic);
  put_u64(out, entire_len);
  put_u64(out, header_payload_len);
  put_u64(out, packet_num);
  put_u64(out, static_cast<std::uint64_t>(operation));
  return out;
}

std::string AfcPacketHeader::debug() const {
  return "AfcPacketHeader { magic: " + std::to_string(magic) + ", entire_len: " + std::to_string(entire_len) +
         ", header_payload_len: " + std::to_string(header_payload_len) + ", packet_num: " + std::to_string(packet_num) +
         ", operation: " + operation_name(operation) + " }";
}

AfcPacket AfcPacket::request(AfcOperation op, std::uint64_t packet_num, Bytes header_payload, Bytes payload) {
  AfcPacket p;
  p.header.magic = AfcPacketHeader::magic_value();
  p.header.header_payload_len = kHeaderLen + header_payload.size();
  p.header.entire_len = p.header.header_payload_len + payload.size();
  p.header.packet_num = packet_num;
  p.header.operation = op;
  p.header_payload = std::move(header_payload);
  p.payload = std::move(payload);
  return p;
}

Bytes AfcPacket::serialize() const {
  Bytes out = header.serialize();
  out.reserve(out.size() + header_payload.size() + payload.size());
  out.insert(out.end(), header_payload.begin(), header_payload.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::string AfcPacket::debug() const {
  auto list = [](const Bytes& b) {
    std::string s = "[";
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (i) s += ", ";
      s += std::to_string(b[i]);
    }
    return s + "]";
  };
  return "AfcPacket { header: " + header.debug() + ", header_payload: " + list(header_payload) +
         ", payload: " + list(payload) + " }";
}

AfcPacketHeader parse_header(ByteView b) {
  if (b.size() < kHeaderLen) throw PelorusError::not_enough_bytes(b.size(), kHeaderLen);
  AfcPacketHeader h;
  h.magic = load_u64(b, 0);
  h.entire_len = load_u64(b, 8);
  h.header_payload_len = load_u64(b, 16);
  h.packet_num = load_u64(b, 24);
  const std::uint64_t op = load_u64(b, 32);
  if (op < 1 || op > 30) throw afc_error(AfcError::UnknownOpcode);
  if (h.magic != AfcPacketHeader::magic_value()) throw afc_error(AfcError::InvalidMagic);
  h.operation = static_cast<AfcOperation>(op);
  if (h.header_payload_len < kHeaderLen || h.entire_len < h.header_payload_len ||
      h.header_payload_len - kHeaderLen > kMaxHeaderPayload || h.entire_len - h.header_payload_len > kMaxPayload)
    throw PelorusError::unexpected_response("AFC packet lengths out of range");
  return h;
}

}  // namespace pelorus::services::afc
