
/*
 * Reads one HTTP/1.1 request from a connected socket and builds the one reply to it. receive()
 * collects bytes up to the empty line, lets parse() judge the head, then reads on until the body
 * has exactly the promised length. A refusal is an empty optional without a reason, and receive()
 * leaves the socket open, so the caller can still answer and close it through http().
 */
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "base/utf8.hpp"
#include "phone/service/phone_io.hpp"

namespace valtric::phone::service {

namespace {

constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view headEnd = "\r\n\r\n";
constexpr std::size_t receiveBuffer = 4096;

// Gives at least one part, even for empty text, so parse() may take front(). Separators in a row
// give empty parts: "GET  /challenge HTTP/1.1" with two spaces becomes four parts and fails the
// count of three.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

std::string_view trimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char can have for non-ASCII bytes,
  // hence the unsigned parameter.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::optional<std::size_t> decimal(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for size_t ends here as an error instead of wrapping round to a small
  // length.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PhoneIO::Head> PhoneIO::parse(std::string_view head, std::string_view host) {
  auto lines = split(head, lineEnd);
  auto request = split(lines.front(), " ");
  if (request.size() != 3 || request[2] != "HTTP/1.1") return std::nullopt;
  std::map<std::string, std::string_view> headers;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto name = lower(lines[i].substr(0, colon));
    // Names are compared in lower case, so "X-A" and "x-a" are duplicates. Refusing repeats leaves
    // one possible value for each header.
    if (name.empty() || name.find_first_of(" \t") != std::string::npos || headers.contains(name)) return std::nullopt;
    headers[name] = trimBlanks(lines[i].substr(colon + 1));
  }
  auto found = headers.find("host");
  if (found == headers.end() || found->second != std::string(host) + ":" + std::to_string(endpointPort)) {
    return std::nullopt;
  }
  for (const char* browser : {"origin", "sec-fetch-site", "transfer-encoding"}) {
    if (headers.contains(browser)) return std::nullopt;
  }
  auto length = headers.find("content-length");
  if (request[0] == "GET" && request[1] == "/challenge") {
    // Compared as text, so "0" passes and "00" does not.
    if (length != headers.end() && length->second != "0") return std::nullopt;
    return Head{"challenge", 0};
  }
  if (request[0] == "POST" && request[1] == "/task" && length != headers.end()) {
    auto value = decimal(length->second);
    // The lower limit of 115 is the shortest body PhoneAuth::consume can accept: 48 challenge
    // characters, a line feed, 64 signature characters, a line feed and one byte of task.
    if (!value || *value < shortestTask || *value > longestTask) return std::nullopt;
    return Head{"task", *value};
  }
  return std::nullopt;
}

std::optional<PhoneIO::Request> PhoneIO::receive(int socket, std::string_view host,
                                                 const std::function<double()>& now) {
  const double start = now();
  std::string collected;
  char buffer[receiveBuffer];
  for (;;) {
    // The largest acceptable request has 8192 + 4 + 4608 = 12804 bytes, so this limit does not cut
    // one off. The clock is read only between reads; a recv that blocks is ended by the socket's
    // own time-out, if one is set.
    if (collected.size() >= requestBytesLimit || now() - start >= receiveSeconds) return std::nullopt;
    ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    collected.append(buffer, static_cast<std::size_t>(n));
    auto end = collected.find(headEnd);
    if (end == std::string::npos) {
      if (collected.size() > headLimit) return std::nullopt;
      continue;
    }
    if (end > headLimit) return std::nullopt;
    std::string_view head(collected.data(), end);
    if (!base::isValidUTF8(head)) return std::nullopt;
    // Nothing is kept between rounds: the head is found and parsed again after each read, as
    // appending may have moved the bytes that the views point to.
    auto parsed = parse(head, host);
    if (!parsed) return std::nullopt;
    std::size_t got = collected.size() - end - headEnd.size();
    // Even one byte beyond the promised length refuses the whole request, so a second request sent
    // along with the first is not accepted.
    if (got > parsed->length) return std::nullopt;
    if (got == parsed->length) return Request{parsed->route, collected.substr(end + headEnd.size())};
  }
}

std::string PhoneIO::reply(int code, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(code) + (code < 300 ? " OK" : " Rejected") + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

void PhoneIO::http(int socket, int code, std::string_view body) {
  send(socket, reply(code, body));
  ::close(socket);
}

}  // namespace valtric::phone::service
