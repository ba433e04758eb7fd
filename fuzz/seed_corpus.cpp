// Writes the seed corpus of every fuzz target: the valid messages the tests exchange, made with the
// encoders and the test peers' helpers the tests use. Usage: fuzz_seed_corpus <corpus folder>.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "connection/pelorus.hpp"
#include "core/bytes.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "live/live_answer.hpp"
#include "live/live_config.hpp"
#include "live/live_kind.hpp"
#include "platform/desktop_protocol.hpp"
#include "plist/codec.hpp"
#include "remote_pairing/opack.hpp"
#include "remote_pairing/pairable_host_info.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "remote_pairing/tls_psk/record.hpp"
#include "remote_pairing/tlv.hpp"
#include "services/afc/afc_packet.hpp"
#include "services/display_stream/negotiation_blob.hpp"
#include "services/display_stream/rtp.hpp"
#include "services/display_stream/zlib_compressor.hpp"
#include "services/dvt/message.hpp"
#include "tools/phone/dvt/dtx_server.hpp"
#include "tools/phone/http2/h2_wire.hpp"
#include "tools/phone/lockdown/pki.hpp"
#include "tools/phone/screen/hevc_encoder.hpp"
#include "tools/phone/screen/png_picture.hpp"
#include "tests/support/dvt/expanding_archives.hpp"
#include "tests/support/media/turbo_jpeg.hpp"
#include "tests/support/pelorus/fixed_random.hpp"
#include "tools/phone/remote_pairing/frames.hpp"
#include "usbmuxd/raw_packet.hpp"
#include "xpc/format.hpp"

namespace {

using namespace pelorus;
using Seeds = std::vector<Bytes>;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Puts the parts end to end with nothing between them, so that one seed can hold several messages
// for a target that reads in a loop.
Bytes joined(const Seeds& parts) {
  Bytes out;
  for (const Bytes& p : parts) append(out, p);
  return out;
}
// High byte first: 300 becomes 0x01 0x2C. Bits above the sixteenth are dropped, so a length
// written with it must stay below 65536.
Bytes be16(std::size_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// The numbers are chosen for their encodings: -5 needs a sign, UINT64_MAX does not fit a signed
// 64-bit integer, and 1.5 is a real. The two escaped bytes in the text are one UTF-8 character, so
// its byte count differs from its character count.
plist::Dictionary every_kind() {
  plist::Dictionary nested{{"Key", "value"}, {"Count", 2}};
  return plist::Dictionary{{"Request", "QueryType"},
                           {"Negative", -5},
                           {"Large", UINT64_MAX},
                           {"Real", 1.5},
                           {"Flag", true},
                           {"Data", Bytes{1, 2, 3}},
                           {"Date", plist::Date{6e8}},
                           {"Text", "h\xc3\xa9llo"},
                           {"List", plist::Array{1, "two", false}},
                           {"Nested", nested}};
}

Seeds plist_seeds() {
  const plist::Value value = every_kind();
  Seeds seeds{plist::to_binary(value), text(plist::to_xml(value))};
  // Three equal arrays of two equal strings: repeats that a binary property list can store once
  // and refer to several times.
  plist::Array shared(3, plist::Value(plist::Array{"same", "same"}));
  seeds.push_back(plist::to_binary(plist::Value(shared)));
  return seeds;
}

Seeds plist_frame_seeds() {
  const plist::Dictionary query{{"Request", "QueryType"}, {"Type", "com.apple.mobile.lockdown"}};
  const plist::Dictionary value{{"Request", "GetValue"}, {"Value", every_kind()}};
  const plist::Dictionary error{{"Request", "StartSession"}, {"Error", "InvalidHostID"}};
  // The first seed holds two frames, so the target's read loop goes round more than once. The
  // reply with an Error key has a seed of its own, so whatever reading it leads to cannot cut the
  // other frames short.
  return {joined({encode_plist_frame(query), encode_plist_frame(value)}), encode_plist_frame(error)};
}

// The integers are spelled with their types because XPC keeps signed and unsigned 64-bit values
// apart; a bare 7 would leave the choice to the conversion. The date, 1.7e18 nanoseconds, fits a
// signed 64-bit count, which ends near 9.2e18.
xpc::XPCObject xpc_every_kind() {
  xpc::XPCDictionary inner{{"port", "50001"}, {"flag", true}};
  xpc::XPCDictionary body{{"null", xpc::XPCNull{}},
                          {"int", std::int64_t{-7}},
                          {"uint", std::uint64_t{7}},
                          {"real", 2.5},
                          {"text", "Services"},
                          {"data", xpc::XPCData{{1, 2, 3, 4, 5}}},
                          {"uuid", Uuid{}},
                          {"date", xpc::XPCDate(std::chrono::nanoseconds(1'700'000'000'000'000'000))},
                          {"list", xpc::XPCArray{std::int64_t{1}, "two"}},
                          {"inner", inner},
                          {"file", xpc::XPCFileTransfer(3, xpc::XPCDictionary{{"s", std::uint64_t{9}}})}};
  return body;
}

Seeds xpc_seeds() {
  const auto message = xpc::XPCMessage::make(xpc::XPCFlag::AlwaysSet() | xpc::XPCFlag::DataFlag(), xpc_every_kind(), 1);
  // A message without a body, to cover the path where nothing follows the header.
  const auto empty = xpc::XPCMessage::make(xpc::XPCFlag::InitHandshake(), std::nullopt, 0);
  return {message.encode(1), empty.encode(0)};
}

// 300 does not fit one byte, neither as the count in the dictionary nor as the length of the
// second seed's data. Both therefore need a wider form than the 16-byte altIRK.
Seeds opack_seeds() {
  plist::Dictionary d{{"altIRK", Bytes(16, 0xA5)},
                      {"accountID", "host"},
                      {"model", "computer"},
                      {"btAddr", "11:22:33:44:55:66"},
                      {"count", 300},
                      {"ratio", 0.5},
                      {"list", plist::Array{true, false, "x"}}};
  return {remote_pairing::opack::plist_to_opack(d), remote_pairing::opack::plist_to_opack(plist::Value(Bytes(300, 1)))};
}

Seeds tlv_seeds() {
  using remote_pairing::tlv::PairingDataComponentType;
  // A TLV8 length is one byte, so a longer value is split over neighbouring entries of one type.
  // The two PublicKey entries, 255 and 40 bytes, are such a split of a 295-byte key and must stay
  // next to each other. The separator has no value at all.
  std::vector<remote_pairing::tlv::TLV8Entry> entries{{{1}, PairingDataComponentType::State},
                                                      {{0}, PairingDataComponentType::Method},
                                                      {Bytes(255, 7), PairingDataComponentType::PublicKey},
                                                      {Bytes(40, 8), PairingDataComponentType::PublicKey},
                                                      {{}, PairingDataComponentType::Separator}};
  return {remote_pairing::tlv::serialize_tlv8(entries)};
}

Seeds rppairing_seeds() {
  const std::string plain =
      R"({"message":{"plain":{"_0":{"event":{"_0":{"pairingData":{"_0":{"data":"BgEC"}}}}}}},"originatedBy":"device","sequenceNumber":0})";
  const std::string encrypted =
      R"({"message":{"streamEncrypted":{"_0":"AAECAw=="}},"originatedBy":"device","sequenceNumber":1})";
  // The plain message goes first, so it is read before anything that the encrypted one may cause
  // to be thrown. The sequence numbers follow the same order, 0 and then 1.
  return {
      joined({tools::phone::remote_pairing::frame_bytes(plain), tools::phone::remote_pairing::frame_bytes(encrypted)})};
}

Seeds http2_seeds() {
  using namespace tools::phone::http2;
  const Bytes data{0, 0, 0, 1, 2};
  // The opening of a connection, in order. Setting 4 gives streams a window of 1048576 bytes; the
  // connection's own window starts at 65535 and can only be raised by an update on stream 0, hence
  // 1048576 - 65535 = 983041. Flag 0x4 ends the headers, 0x1 on data ends the stream, and 0x1 on
  // settings marks an acknowledgement, which must be empty. The reset of stream 3 carries code 8,
  // cancel.
  return {joined({h2_bytes(settings_frame({{3, 100}, {4, 1048576}})), h2_bytes(window_update_frame(0, 983041)),
                  h2_bytes({kHeaders, 0x4, 1, {}}), h2_bytes({kData, 0x1, 1, data}), h2_bytes({kSettings, 0x1, 0, {}}),
                  h2_bytes({kRstStream, 0, 3, {0, 0, 0, 8}})})};
}

// Builds a TLS 1.2 ServerHello of 38 bytes: version 3,3, 32 bytes of random, an empty session id,
// the two bytes of the suite and the null compression method. Handshake type 2 is ServerHello.
Bytes server_hello(std::uint16_t suite) {
  Bytes body{3, 3};
  append(body, Bytes(32, 0x11));
  body.push_back(0);
  append(body, be16(suite));
  body.push_back(0);
  return remote_pairing::tls_psk::make_handshake(2, body);
}

Seeds tls_seeds() {
  using namespace remote_pairing::tls_psk;
  // Suite 0x008C is PSK with AES-128-CBC and SHA-1. Message 14, ServerHelloDone, has no body and
  // shares one record with the hello, so the reader has to split a record into messages.
  Bytes flight = server_hello(0x008C);
  append(flight, make_handshake(14, {}));
  // Suite 0x00AF is PSK with AES-256-CBC and SHA-384, which leads a reader to the other key and
  // hash sizes.
  Bytes flight384 = server_hello(0x00AF);
  append(flight384, make_handshake(14, {}));
  // 64 bytes are four whole AES blocks, the shape of an encrypted record; the content is filler
  // and not a real Finished message.
  const Bytes finished = make_record(content_type::handshake, Bytes(64, 0x33));
  // The first seed keeps the order of the protocol: hello, change of cipher, then the encrypted
  // record. The alert {2, 40} is a fatal handshake failure.
  return {joined({make_record(content_type::handshake, flight), make_record(content_type::change_cipher_spec, Bytes{1}),
                  finished}),
          make_record(content_type::handshake, flight384), make_record(content_type::alert, Bytes{2, 40})};
}

Seeds cdtunnel_seeds() {
  const std::string body =
      R"({"clientParameters":{"address":"fd00::2","mtu":1280,"netmask":"ffff:ffff::"},"serverAddress":"fd00::1","serverRSDPort":58783,"type":"serverHandshakeResponse"})";
  Bytes frame = text("CDTunnel");
  // The length is taken from the body, so the JSON can be edited freely. It follows the eight
  // bytes of the magic, which puts the body at offset 10.
  append(frame, be16(body.size()));
  append(frame, text(body));
  return {frame};
}

Seeds packet_framer_seeds() {
  // Pieces of 8 bytes (first byte 7): an IPv6 TCP SYN with an MSS option, then an IPv4 packet.
  Bytes ipv6{0x60, 0, 0, 0, 0, 24, 6, 64};
  // Source fd00::1 and destination fd00::2 are the two addresses the target passes to
  // packet_between; other ones would no longer match that pair.
  append(ipv6, Bytes{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  append(ipv6, Bytes{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
  // The payload length of 24 in the IPv6 header is this segment: 20 bytes of TCP header and 4 of
  // options. The offset 0x60 says the same as six 32-bit words, flag 0x02 is SYN, and the option
  // 2, 4, 0x05b4 gives an MSS of 1460.
  append(ipv6,
         Bytes{0xc0, 0x00, 0xe5, 0x9f, 0, 0, 0, 1, 0, 0, 0, 0, 0x60, 0x02, 0xff, 0xff, 0, 0, 0, 0, 2, 4, 0x05, 0xb4});
  // Its total length, 24, counts the 20-byte header and 4 bytes of payload. Together with the 64
  // bytes before it the stream is 88 bytes, or 11 pieces of 8, so each packet arrives spread over
  // several pieces.
  Bytes ipv4{0x45, 0, 0, 24, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 1, 2, 3, 4};
  Bytes seed{7};
  append(seed, ipv6);
  append(seed, ipv4);
  return {seed};
}

Seeds dtx_seeds() {
  using services::dvt::message::AuxValue;
  const plist::Value data = plist::Dictionary{{"status", "ok"}};
  std::vector<AuxValue> aux{AuxValue::u32(1),
                            AuxValue::i64(-2),
                            AuxValue::real(0.25),
                            AuxValue::null(),
                            AuxValue::archived_value("pid"),
                            AuxValue::dtx_method_args({AuxValue::u32(5)})};
  // The first message has a payload and six aux values, one of them nesting another. The second is
  // given neither, so the read loop also meets a message without them.
  return {joined({tools::phone::dvt::device_message(0, 1, 0, data, aux, true),
                  tools::phone::dvt::device_message(-3, 2, 1, std::nullopt)})};
}

Seeds aux_seeds() {
  using services::dvt::message::Aux;
  using services::dvt::message::AuxValue;
  // The block is serialized alone, with no message around it, because the target hands its whole
  // input to Aux::from_bytes. It adds the string and array values that the message seeds lack.
  return {
      Aux::from_values({AuxValue::u32(1), AuxValue::string("text"), AuxValue::array({1, 2}),
                        AuxValue::archived_value(plist::Array{1, "x"}), AuxValue::dtx_method_args({AuxValue::i64(3)})})
          .serialize()};
}

Seeds keyed_archive_seeds() {
  plist::Dictionary d{{"pid", 42}, {"name", "Valtric"}, {"list", plist::Array{1, 2.5, true, Bytes{9}}}};
  // One archive has a dictionary at its root and the other a bare string, so both a container and
  // a plain value are unarchived as the top object.
  return {keyed_archive::archive(d), keyed_archive::archive(plist::Value("plain"))};
}

Seeds afc_seeds() {
  using namespace services::afc;
  const Bytes info = text(
      "st_size\0"
      "3145728\0"
      "st_ifmt\0"
      "S_IFREG\0");
  Bytes status(8, 0);
  // Packets 1 to 3 follow each other in one stream because the target keeps calling read on one
  // client. The file handle, 5, is written as eight bytes with the lowest first.
  return {joined({AfcPacket::request(AfcOperation::Status, 1, status, {}).serialize(),
                  AfcPacket::request(AfcOperation::Data, 2, {}, info).serialize(),
                  AfcPacket::request(AfcOperation::FileOpenRes, 3, Bytes{5, 0, 0, 0, 0, 0, 0, 0}, {}).serialize()})};
}

Seeds usbmuxd_seeds() {
  plist::Dictionary properties{{"ConnectionType", "USB"}, {"SerialNumber", "00008110-000A"}, {"DeviceID", 3}};
  plist::Dictionary entry{{"DeviceID", 3}, {"MessageType", "Attached"}, {"Properties", properties}};
  plist::Dictionary list{{"DeviceList", plist::Array{entry}}};
  plist::Dictionary result{{"MessageType", "Result"}, {"Number", 0}};
  // In usbmuxd's header, 1 is the protocol version and 8 the message type for property lists. The
  // last number is the tag, which differs between the two packets.
  return {joined(
      {usbmuxd::RawPacket::make(list, 1, 8, 1).to_bytes(), usbmuxd::RawPacket::make(result, 1, 8, 2).to_bytes()})};
}

// Each request is a seed of its own, so a mutation of one does not disturb the others. The port is
// in network byte order: lockdown's 62078 is 0xF27E, which a little-endian host writes as 0x7ef2.
Seeds usbmuxd_request_seeds() {
  auto request = [](plist::Dictionary body) { return usbmuxd::RawPacket::make(std::move(body), 1, 8, 1).to_bytes(); };
  return {
      request({{"MessageType", "ListDevices"}}),
      request({{"MessageType", "Listen"}}),
      request({{"MessageType", "ReadBUID"}}),
      request({{"MessageType", "ReadPairRecord"}, {"PairRecordID", "00008110-000A"}}),
      request(
          {{"MessageType", "SavePairRecord"}, {"PairRecordData", Bytes{1, 2}}, {"PairRecordID", "x"}, {"DeviceID", 3}}),
      request({{"MessageType", "Connect"}, {"DeviceID", 3}, {"PortNumber", 0x7ef2}})};
}

Bytes rtp_packet(std::uint16_t sequence, std::uint32_t timestamp, bool marker, const Bytes& payload, bool extension) {
  // The first byte is RTP version 2, with 0x10 added when an extension follows. The second holds
  // the marker in its top bit and payload type 96: 0xE0 with the marker, 0x60 without.
  Bytes out{static_cast<std::uint8_t>(0x80 | (extension ? 0x10 : 0)),
            static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96)};
  append(out, be16(sequence));
  // The timestamp goes highest byte first, followed by the source identifier 1, 2, 3, 4, which
  // completes the 12-byte header.
  append(out, Bytes{static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                    static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp), 1, 2, 3, 4});
  // 0xbede announces one-byte extension headers, and the length 1 counts 32-bit words. In that
  // word, 0x10 is element 1 with one byte of data, 0xff is the data and two zeros pad it. The flag
  // in the first byte and this block must go together.
  if (extension) append(out, Bytes{0xbe, 0xde, 0, 1, 0x10, 0xff, 0, 0});
  append(out, payload);
  return out;
}

Seeds rtp_seeds() {
  using namespace services::display_stream;
  // Type 200 is a sender report, and its length field is the number of words less one: 28 bytes
  // are 7 words, hence 6. After the source come the two halves of the NTP time, the RTP time 1, 2
  // packets and 3 octets.
  const Bytes sender_report{0x80, 200, 0, 6, 1, 2, 3, 4, 0xe6, 0, 0, 0, 0x10, 0,
                            0,    0,   0, 0, 0, 1, 0, 0, 0,    2, 0, 0, 0,    3};
  return {rtp_packet(1, 90000, true, {0x40, 0x01, 0x0c}, false), rtp_packet(2, 90000, false, {0x62, 0x01, 0x93}, true),
          sender_report, build_liveness(5, "host", {})};
}

// The payloads of one frame: the parameter sets in an aggregation packet, then a slice cut into
// the first and last units of a fragmentation.
struct HevcPayloads {
  // NAL type 48 (0x60 >> 1) followed by each parameter set behind its own 2-byte size: 2 + 6 + 6 +
  // 5 = 19 bytes.
  Bytes aggregation;
  // 0x62 >> 1 is type 49, a fragmentation unit. Its header 0x93 has the start bit set and names
  // the slice type, 19.
  Bytes fu_start;
  // The header 0x53 has the end bit set and the same type, 19. Both units must name one type and
  // arrive in order to be joined into one slice.
  Bytes fu_end;
};

HevcPayloads hevc_payloads() {
  // The type sits in bits 1 to 6 of the first byte: 0x40, 0x42 and 0x44 give 32, 33 and 34, the
  // VPS, SPS and PPS.
  const Bytes vps{0x40, 0x01, 0x0c, 0x01}, sps{0x42, 0x01, 0x01, 0x01}, pps{0x44, 0x01, 0xc1};
  Bytes aggregation{0x60, 0x01};
  for (const Bytes* unit : {&vps, &sps, &pps}) {
    append(aggregation, be16(unit->size()));
    append(aggregation, *unit);
  }
  return {aggregation, {0x62, 0x01, 0x93, 0xaf, 0x01}, {0x62, 0x01, 0x53, 0x02, 0x03}};
}

Seeds hevc_seeds() {
  // Packets as the target reads them: sequence, timestamp step, length, payload.
  auto packet = [](std::uint16_t sequence, std::uint8_t step, const Bytes& payload) {
    // A header of five bytes, which is the least the target needs before it reads another packet;
    // the layout here and there must change together.
    Bytes out = be16(sequence);
    out.push_back(step);
    append(out, be16(payload.size()));
    append(out, payload);
    return out;
  };
  const auto [aggregation, fu_start, fu_end] = hevc_payloads();
  // The first three packets share one timestamp and so form one frame. The step of 30 on packet 4
  // starts a second frame with a single-unit slice of type 1.
  return {joined(
      {packet(1, 0, aggregation), packet(2, 0, fu_start), packet(3, 0, fu_end), packet(4, 30, {0x02, 0x01, 0xd0})})};
}

Seeds video_pipeline_seeds() {
  // The same packets with a flags byte: the marker bit on the last one of each frame, 5 ms apart.
  auto packet = [](std::uint16_t sequence, std::uint8_t step, bool marker, const Bytes& payload) {
    Bytes out = be16(sequence);
    out.push_back(step);
    // The marker takes the top bit and the 5 the low ones: 0x85 on the last packet of a frame,
    // 0x05 on the others.
    out.push_back(static_cast<std::uint8_t>((marker ? 0x80 : 0) | 5));
    append(out, be16(payload.size()));
    append(out, payload);
    return out;
  };
  const auto [aggregation, fu_start, fu_end] = hevc_payloads();
  // Packet 5 is placed before packet 4, so a reader meets a gap and then the late packet that
  // fills it. The step of 0 on packet 4 gives both the same timestamp.
  return {joined({packet(1, 0, false, aggregation), packet(2, 0, false, fu_start), packet(3, 0, true, fu_end),
                  packet(5, 30, true, {0x02, 0x01, 0xd0}), packet(4, 0, true, {0x02, 0x01, 0xd1})})};
}

Seeds negotiation_seeds() {
  using services::display_stream::MediaNegotiationBlob;
  const MediaNegotiationBlob offer = MediaNegotiationBlob::video_offer(1);
  // The same offer in two wrappings: the bare blob for decode and the negotiator's form for
  // from_negotiator_offer.
  return {offer.encode(), offer.to_negotiator_offer()};
}

Seeds zlib_seeds() {
  using services::display_stream::zlib_compress;
  // The repeated phrase gives the compressor matches to refer back to. The 100000 zeros shrink to
  // a tiny fraction of their size, so inflating them yields far more output than input.
  return {zlib_compress(text("a stream of text, a stream of text, a stream of text"), 6),
          zlib_compress(Bytes(100000, 0), 9)};
}

Seeds lockdown_record_seeds() {
  using tools::phone::lockdown::pem;
  const tools::phone::lockdown::Pki pki = tools::phone::lockdown::Pki::make(true);
  const plist::Dictionary record{{"DeviceCertificate", pem(pki.device)},
                                 {"HostPrivateKey", pem(pki.host_key)},
                                 {"HostCertificate", pem(pki.host)},
                                 {"RootPrivateKey", pem(pki.root_key)},
                                 {"RootCertificate", pem(pki.root)},
                                 {"SystemBUID", "30B4B3C6-A3C8-4E9B-ACC1-0000000001"},
                                 {"HostID", "5E6C2B6B-7B0D-4D8B-9B51-0000000002"},
                                 {"EscrowBag", Bytes(32, 0xEB)},
                                 {"WiFiMACAddress", "aa:bb:cc:dd:ee:ff"},
                                 {"UDID", "00008110-000A"}};
  // One record in both encodings, so the text and the binary parser each lead to the same fields.
  return {text(plist::to_xml(record)), plist::to_binary(record)};
}

Seeds rp_pairing_file_seeds() {
  testing::CountingRandom random;
  remote_pairing::RpPairingFile file = remote_pairing::RpPairingFile::generate("host", random);
  // The two setters come before to_bytes so that the written file includes the values they set.
  file.set_alt_irk(Bytes(16, 0xA1));
  file.set_peer_identifier("00008110-000A");
  return {file.to_bytes()};
}

// The processes are keyed by their ids as strings, and both share one set of figures. The figures
// mix an integer, fractions and a zero cost.
Seeds energy_seeds() {
  plist::Dictionary figures{{"kIDEGaugeSecondsSinceInitialQueryKey", 12},
                            {"energy.cost", 1.5},
                            {"energy.cpu.cost", 0.5},
                            {"energy.gpu.cost", 0.0},
                            {"energy.networking.cost", 0.25}};
  plist::Dictionary processes{{"42", figures}, {"77", figures}};
  return {keyed_archive::archive(processes)};
}

// Besides a reply, archives that share one object many times: a small one whose arrays double at
// every level, and one near 64 KiB whose every member is the same long text, both far larger
// decoded than they are.
Seeds archived_objects_seeds() {
  Seeds seeds = energy_seeds();
  seeds.push_back(dvt_testing::doubling(1000));
  // 30000 characters shared by 4000 members come to 120,000,000 bytes if each member gets its own
  // copy, well over the 67,108,864 the target lets the reader hold.
  seeds.push_back(dvt_testing::shared_by_an_array(std::string(30000, 't'), 4000));
  return seeds;
}

Seeds pasteboard_seeds() {
  // Three states of a representation: one with its data, one with only a size, and one with an
  // error. The item's list of types leaves out public.tiff, so an entry also appears that the list
  // does not name.
  plist::Dictionary entries{{"public.utf8-plain-text", plist::Dictionary{{"data", text("copied")}}},
                            {"public.png", plist::Dictionary{{"size", 2048}}},
                            {"public.tiff", plist::Dictionary{{"error", "unavailable"}}}};
  plist::Dictionary item{{"types", plist::Array{"public.utf8-plain-text", "public.png"}}, {"data", entries}};
  plist::Dictionary metadata{{"pasteboardName", "general"}, {"changeCount", 7}};
  plist::Dictionary pasteboard{{"metadata", metadata}, {"items", plist::Array{item}}};
  return {plist::to_binary(plist::Dictionary{{"pasteboard", pasteboard}})};
}

// The target reads each value as every record type, so a seed shaped for one record also gives the
// other readers a dictionary without their keys. The icon's data is just the first four bytes of a
// PNG signature and no whole picture.
Seeds core_device_seeds() {
  return {plist::to_binary(plist::Dictionary{{"width", 60}, {"height", 60}, {"data", Bytes{0x89, 'P', 'N', 'G'}}}),
          plist::to_binary(plist::Dictionary{{"identifier", "London"}, {"name", "London, England"}}),
          plist::to_binary(plist::Dictionary{{"preferredFilename", "sysdiagnose.tar.gz"}, {"expectedLength", 1048576}}),
          plist::to_binary(plist::Dictionary{{"processToken", plist::Dictionary{{"processIdentifier", 812}}}})};
}

Seeds desktop_seeds() {
  namespace protocol = valtric::platform::protocol;
  std::string lines;
  // dump() without an indent writes one line and escapes line breaks inside strings, so the added
  // newline is the only thing that separates messages.
  for (const nlohmann::json& message :
       {nlohmann::json{{"op", "hello"}, {"version", protocol::version}},
        protocol::encode(valtric::platform::Rect{1, 2, 300, 200}), protocol::encode(valtric::platform::Point{4, 5})})
    lines += message.dump() + "\n";
  return {text(lines)};
}

Seeds phone_endpoint_seeds() {
  const std::string host = "Host: mac.tail0000.ts.net:8421\r\n";
  // The length must stay equal to the 200 in the Content-Length header below; the two are written
  // separately.
  const std::string task(200, 't');
  return {text("GET /challenge HTTP/1.1\r\n" + host + "\r\n"),
          text("POST /task HTTP/1.1\r\n" + host + "Content-Length: 200\r\n\r\n" + task)};
}

Seeds live_frames_seeds() {
  using namespace valtric::live;
  // A seed holds one hello, at its start, because the target reads it once. Its mode decides
  // whether checkHeader is told that the pipe carries pictures, hence one seed for a control pipe
  // and one for a picture pipe.
  const auto hello = helloBytes(newControl, SessionId{1, 2, 3});
  Bytes control(hello.begin(), hello.end());
  append(control, packet(static_cast<std::uint8_t>(LiveKind::status), text(LiveAnswer::support)));
  append(control, packet(static_cast<std::uint8_t>(LiveKind::status),
                         text(std::string(LiveAnswer::receiptPrefix) + "0A0B0C0D-0000-4000-8000-000000000001")));
  append(control, packet(pingKind, Bytes(pingSize, 7)));
  const auto picture_hello = helloBytes(newPicture, SessionId{1, 2, 3});
  Bytes picture(picture_hello.begin(), picture_hello.end());
  append(picture, packet(static_cast<std::uint8_t>(LiveKind::keyframe), Bytes{0, 0, 0, 1, 0x40, 0x01}));
  return {control, picture};
}

Seeds app_config_seeds() {
  valtric::live::LiveConfig live;
  live.host = "mac.tail0000.ts.net";
  live.phone = "100.64.0.2";
  live.name = "Desk Mac";
  live.secret = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
  // The first text comes from LiveConfig's own writer and follows its fields by itself. The second
  // is a literal that has to be kept in step by hand.
  return {
      text(live.json()),
      text(
          R"({"host":"mac.tail0000.ts.net","phone":"100.64.0.2","peerID":"P1","macID":"M1","name":"Desk Mac","key":"k","port":8421,"pairing":"AAEC","nearby":true})")};
}

// The first feed puts the versions in child elements, the second in attributes of the enclosure.
// The second also has an item without an enclosure, which offers nothing to download.
Seeds update_feed_seeds() {
  return {
      text(R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>Varora Orrin</title>
<item><title>Version 1.2.0</title><sparkle:version>1.2.0</sparkle:version>
<sparkle:shortVersionString>1.2.0</sparkle:shortVersionString>
<sparkle:minimumSystemVersion>26.0</sparkle:minimumSystemVersion>
<sparkle:releaseNotesLink>https://orrin.valtric.app/notes/1.2.0.html</sparkle:releaseNotesLink>
<enclosure url="https://orrin.valtric.app/Varora-Orrin-1.2.0.zip" length="1623481" type="application/octet-stream"
 sparkle:edSignature="7cLALFUHSwvEJWSkV8aMreoBe4fhRa4FncC5NoThKxwThL6FDR7hTiPJh1fo2uagnPogisnQsgFgq6mGkt2RBw=="/></item>
</channel></rss>
)"),
      text(R"(<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><item>)"
           R"(<enclosure url="https://a/1.zip" length="10" sparkle:version="1.10" sparkle:shortVersionString="1.10"/>)"
           R"(</item><item><title>notes only</title></item></channel></rss>)")};
}

Seeds file_path_seeds() {
  // The second URL has escapes that decode to a space and to the three UTF-8 bytes of a euro sign,
  // in lower-case hex, and %2F, a slash inside a name rather than between two.
  return {text("file:///private/var/containers/Bundle/Application/0A1B/Maps.app/Maps"),
          text("file:///A%20B.app/%e2%82%ac%2Fx")};
}

// A focus event's element as the inspector wraps it: each value in a "passthrough" dictionary.
plist::Value passthrough(plist::Value value) {
  return plist::Dictionary{{"ObjectType", "passthrough"}, {"Value", std::move(value)}};
}

plist::Value focused_element(const std::string& caption, const std::string& identifier) {
  plist::Dictionary described{{"Identity", caption}};
  // An empty identifier leaves the key out instead of storing an empty text, so the second seed is
  // an element that has no identifier.
  if (!identifier.empty()) described.insert("AccessibilityIdentifier_v1", passthrough(identifier));
  // The nesting is part of the format: texts are wrapped once, while the element's description and
  // the whole result are wrapped twice. A reader that unwraps one layer finds another dictionary
  // and not the value.
  plist::Dictionary fields{{"CaptionTextValue_v1", passthrough(caption)},
                           {"ElementValue_v1", passthrough(passthrough(std::move(described)))}};
  return passthrough(passthrough(std::move(fields)));
}

Seeds accessibility_element_seeds() {
  return {keyed_archive::archive(focused_element("OK", "ok-button")),
          keyed_archive::archive(focused_element("Back", ""))};
}

// A picture of flat colour, made the way the phone draws its screen.
tools::phone::screen::Picture flat_picture(int width, int height, std::uint8_t shade) {
  // Four bytes a pixel and no padding between rows: 64 by 64 gives a stride of 256 and 16384
  // bytes. Each fourth byte is the opaque alpha, the other three are the shade, so the colour is a
  // grey.
  const std::size_t stride = std::size_t(width) * 4;
  auto pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[stride * height]);
  for (std::size_t i = 0; i < stride * height; ++i) pixels[i] = i % 4 == 3 ? 0xFF : shade;
  // The returned pointer shares ownership with the array's, so the pixels live as long as the
  // picture and are freed with delete[].
  return {width, height, stride, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
}

// Frames as the live pictures target reads them: a key flag, a 2-byte length, the payload.
Bytes live_picture(bool key, const Bytes& payload) {
  // The target looks at the low bit of the first byte only. The length has two bytes, so a payload
  // must be shorter than 65536 bytes to be described rightly.
  Bytes out{static_cast<std::uint8_t>(key ? 1 : 0)};
  append(out, be16(payload.size()));
  append(out, payload);
  return out;
}

Seeds live_pictures_seeds() {
  tools::phone::screen::HevcEncoder encoder(64, 64, 15);
  // The encoder carries state from picture to picture, so the key frame has to be encoded first
  // and also come first in the seed. The next shade differs slightly, which gives the second frame
  // a change to encode.
  const Bytes key = encoder.encode(flat_picture(64, 64, 0x40), true);
  const Bytes next = encoder.encode(flat_picture(64, 64, 0x48), false);
  // The JPEG is flagged as a key frame, and its first bytes send it to the JPEG reader instead of
  // the HEVC decoder that gets the other seed.
  return {joined({live_picture(true, key), live_picture(false, next)}),
          live_picture(true, valtric::testing::jpegOf(32, 24))};
}

Seeds phone_screenshot_seeds() { return {tools::phone::screen::encodePng(flat_picture(24, 16, 0x80))}; }

// An access unit as the watch hands it out: delimiter, parameter sets and an IDR slice; then one of
// RASL slices.
Seeds watch_units_seeds() {
  // Every unit here follows a four-byte start code. The types, from the first header byte shifted
  // right by one, are 35 for the delimiter, 32 to 34 for the parameter sets and 19 for the IDR
  // slice.
  const Bytes key{0,    0,    0,    1, 0x46, 0x01, 0x50, 0,    0,    0,    1, 0x40, 0x01, 0x0c, 0,    0,    0,    1,
                  0x42, 0x01, 0x01, 0, 0,    0,    1,    0x44, 0x01, 0xc1, 0, 0,    0,    1,    0x26, 0x01, 0xaf, 0x09};
  // The slices have types 8 and 9 (0x10 and 0x12 shifted right by one), the two RASL kinds. They
  // follow three-byte start codes, so a reader has to accept both lengths within one unit.
  const Bytes rasl{0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 1, 0x10, 0x01, 0x80, 0x01, 0, 0, 1, 0x12, 0x01, 0x00, 0x02};
  return {key, rasl};
}

// The pairable host's announcement as DNS-SD's TXT wire carries it.
Seeds txt_record_seeds() {
  remote_pairing::PairableHostInfo info = remote_pairing::PairableHostInfo::generate("Phone", "iPhone17,2");
  info.alt_irk.fill(0x3A);  // the same seed on every run
  Bytes record;
  for (const auto& [key, value] : remote_pairing::mdns_txt_records(info, "0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D")) {
    const std::string entry = key + "=" + value;
    // The length byte counts the key, the equals sign and the value, so "a=b" is written as 3 and
    // then its characters. An entry can have 255 bytes at most; a longer one would wrap the
    // length.
    record.push_back(static_cast<std::uint8_t>(entry.size()));
    append(record, text(entry));
  }
  return {record};
}

Seeds microphone_samples_seeds() {
  // A word with its top bit clear is a length, with the bit set a number of reads in its low five
  // bits. So 960 bytes go in and three reads follow (0x8003), then 1920 bytes and two reads
  // (0x8002).
  Bytes out = be16(960);
  append(out, Bytes(960, 0x11));
  append(out, be16(0x8003));
  append(out, be16(1920));
  append(out, Bytes(1920, 0x22));
  append(out, be16(0x8002));
  return {out};
}

Seeds control_line_seeds() {
  return {text("{\"command\":\"status\",\"task\":\"\"}\n"),
          text("{\"command\":\"run\",\"task\":\"Open Maps and find a caf\u00e9.\"}\n")};
}

// Each name becomes a folder of the corpus, so it has to match what the target's run looks for.
// The two TLS targets share one maker. Names must be unique: std::map keeps the first entry of a
// repeated name and drops the other silently.
const std::map<std::string, std::function<Seeds()>> kTargets = {
    {"plist", plist_seeds},
    {"plist_frame", plist_frame_seeds},
    {"xpc_message", xpc_seeds},
    {"opack", opack_seeds},
    {"tlv8", tlv_seeds},
    {"rppairing_frame", rppairing_seeds},
    {"http2_frame", http2_seeds},
    {"tls_psk_record", tls_seeds},
    {"tls_psk_handshake", tls_seeds},
    {"cdtunnel_handshake", cdtunnel_seeds},
    {"packet_framer", packet_framer_seeds},
    {"dtx_message", dtx_seeds},
    {"dtx_aux", aux_seeds},
    {"keyed_archive", keyed_archive_seeds},
    {"afc_packet", afc_seeds},
    {"usbmuxd_packet", usbmuxd_seeds},
    {"usbmuxd_request", usbmuxd_request_seeds},
    {"rtp", rtp_seeds},
    {"hevc_depacketizer", hevc_seeds},
    {"video_pipeline", video_pipeline_seeds},
    {"negotiation_blob", negotiation_seeds},
    {"zlib_inflate", zlib_seeds},
    {"lockdown_pairing_record", lockdown_record_seeds},
    {"rp_pairing_file", rp_pairing_file_seeds},
    {"energy_sample", energy_seeds},
    {"archived_objects", archived_objects_seeds},
    {"pasteboard_snapshot", pasteboard_seeds},
    {"core_device_records", core_device_seeds},
    {"desktop_protocol", desktop_seeds},
    {"phone_endpoint", phone_endpoint_seeds},
    {"live_frames", live_frames_seeds},
    {"app_config", app_config_seeds},
    {"file_path", file_path_seeds},
    {"update_feed", update_feed_seeds},
    {"accessibility_element", accessibility_element_seeds},
    {"watch_units", watch_units_seeds},
    {"live_pictures", live_pictures_seeds},
    {"phone_screenshot", phone_screenshot_seeds},
    {"txt_record", txt_record_seeds},
    {"microphone_samples", microphone_samples_seeds},
    {"control_line", control_line_seeds},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seed_corpus <corpus folder>\n";
    return 2;
  }
  for (const auto& [target, make] : kTargets) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / target;
    // Folders that already exist are fine, so the program can be run again on the same corpus; a
    // folder that cannot be made throws and ends the run.
    std::filesystem::create_directories(folder);
    const Seeds seeds = make();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      // Seeds are numbered from 1 in the order their maker returns them, and a file of the same
      // name is overwritten. Files with higher numbers from an earlier run stay. Binary mode keeps
      // the bytes from being translated on platforms that convert line ends.
      std::ofstream out(folder / ("seed-" + std::to_string(i + 1)), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    }
  }
  return 0;
}
