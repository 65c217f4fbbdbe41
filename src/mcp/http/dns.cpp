#include "mcp/http/dns.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <sstream>

#include "base/files.hpp"
#include "mcp/http/http_text.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kCannotResolve = "cannot resolve upstream host";
constexpr std::size_t kUdpPayload = 1232;
constexpr std::chrono::milliseconds kCheckInterval{10};
constexpr std::uint8_t kNxDomain = 3;

std::uint16_t read16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

// Skips one encoded name (labels or a compression pointer); the offset after it, or none.
std::optional<std::size_t> skip_name(std::span<const std::uint8_t> m, std::size_t at) {
  for (int labels = 0; labels < 128; ++labels) {
    if (at >= m.size()) return std::nullopt;
    std::uint8_t length = m[at];
    if (length == 0) return at + 1;
    if ((length & 0xC0) == 0xC0) return at + 2 <= m.size() ? std::optional(at + 2) : std::nullopt;
    if ((length & 0xC0) != 0) return std::nullopt;
    at += 1 + length;
  }
  return std::nullopt;
}

// Whether the question's name, as written at at (no compression), is name.
bool question_is(std::span<const std::uint8_t> m, std::size_t at, std::string_view name) {
  std::string read;
  while (at < m.size() && m[at] != 0) {
    std::uint8_t length = m[at];
    if ((length & 0xC0) != 0 || at + 1 + length > m.size()) return false;
    if (!read.empty()) read += '.';
    read.append(reinterpret_cast<const char*>(&m[at + 1]), length);
    at += 1 + length;
  }
  std::string_view wanted = name;
  if (wanted.ends_with('.')) wanted.remove_suffix(1);
  return equals_ignore_ascii_case(read, wanted);
}

RequestContext capped(const RequestContext& context, std::chrono::nanoseconds limit) {
  return derive_request_deadline(
      context, RequestTimeout{static_cast<std::uint64_t>(limit.count() / 1'000'000'000),
                              static_cast<std::uint32_t>(limit.count() % 1'000'000'000)});
}

// Waits for fd to be ready for events, examining the context every 10 ms: true when ready,
// false when the try's own limit passed.
Result<bool, std::string> wait_ready(int fd, short events, const RequestContext& attempt) {
  for (;;) {
    if (attempt.cancelled()) return unexpected(std::string(kUpstreamCancelled));
    if (auto state = check_request_context(attempt); !state) return false;
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, static_cast<int>(kCheckInterval.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// One question over TCP, after a truncated answer: 2-byte length, then the message. None when
// the server does not answer it in time.
Result<std::optional<DnsAnswer>, std::string> ask_tcp(const SocketAddress& server,
                                                      std::span<const std::uint8_t> query,
                                                      std::uint16_t id, std::string_view name,
                                                      std::uint16_t type,
                                                      const RequestContext& attempt) {
  std::optional<DnsAnswer> none;
  int fd =
      ::socket(server.ip.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return none;
  UniqueFd owned(fd, real_file_ops());
  sockaddr_storage storage{};
  socklen_t length = server.to_sockaddr(storage);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS) {
    return none;
  }
  std::vector<std::uint8_t> framed;
  put16(framed, static_cast<std::uint16_t>(query.size()));
  framed.insert(framed.end(), query.begin(), query.end());
  for (std::size_t sent = 0; sent < framed.size();) {
    if (!TRY(wait_ready(fd, POLLOUT, attempt))) return none;
    ssize_t n = ::send(fd, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return none;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  std::vector<std::uint8_t> in;
  std::size_t wanted = 2;
  while (in.size() < wanted) {
    if (!TRY(wait_ready(fd, POLLIN, attempt))) return none;
    std::array<std::uint8_t, 4096> chunk{};
    ssize_t n = ::recv(fd, chunk.data(), std::min(chunk.size(), wanted - in.size()), 0);
    if (n == 0) return none;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return none;
    }
    in.insert(in.end(), chunk.begin(), chunk.begin() + n);
    if (in.size() == 2) wanted = 2 + read16(in, 0);
  }
  return parse_dns_answer(std::span(in).subspan(2), id, name, type);
}

struct PairOutcome {
  std::vector<IpAddress> addresses;
  bool definitive = false;  // both questions answered (possibly with nothing)
};

// Asks one server for both families of name.
Result<PairOutcome, std::string> ask_server(const SocketAddress& server, std::string_view name,
                                            const RequestContext& attempt,
                                            crypto::RandomSource& random) {
  std::array<std::uint16_t, 2> types = {kDnsTypeA, kDnsTypeAaaa};
  std::array<std::uint8_t, 4> id_bytes{};
  if (!random.fill(id_bytes)) return unexpected(std::string(kCannotResolve));
  std::array<std::uint16_t, 2> ids = {static_cast<std::uint16_t>(id_bytes[0] << 8 | id_bytes[1]),
                                      static_cast<std::uint16_t>(id_bytes[2] << 8 | id_bytes[3])};
  std::array<std::vector<std::uint8_t>, 2> queries;
  for (int i = 0; i < 2; ++i) {
    auto query = encode_dns_query(ids[i], name, types[i]);
    if (!query) return unexpected(std::string(kCannotResolve));
    queries[i] = std::move(*query);
  }

  int fd =
      ::socket(server.ip.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return PairOutcome{};
  UniqueFd owned(fd, real_file_ops());
  sockaddr_storage storage{};
  socklen_t length = server.to_sockaddr(storage);
  // A connected socket takes answers only from the server it asked.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) return PairOutcome{};
  for (const auto& query : queries) {
    if (::send(fd, query.data(), query.size(), 0) < 0) return PairOutcome{};
  }

  PairOutcome outcome;
  std::array<bool, 2> answered = {false, false};
  std::array<std::uint8_t, kUdpPayload + 512> buffer{};
  while (!answered[0] || !answered[1]) {
    auto ready = wait_ready(fd, POLLIN, attempt);
    if (!ready) return unexpected(std::move(ready).error());
    if (!*ready) break;
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      break;  // refused: the server is not there
    }
    auto message = std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n));
    for (int i = 0; i < 2; ++i) {
      if (answered[i]) continue;
      std::optional<DnsAnswer> answer = parse_dns_answer(message, ids[i], name, types[i]);
      if (!answer) continue;
      if (answer->truncated) {
        answer = TRY(ask_tcp(server, queries[i], ids[i], name, types[i], attempt));
        if (!answer) continue;
      }
      // A server failure counts as no answer from this server; the next one is asked.
      if (answer->rcode != 0 && answer->rcode != kNxDomain) continue;
      answered[i] = true;
      outcome.addresses.insert(outcome.addresses.end(), answer->addresses.begin(),
                               answer->addresses.end());
    }
  }
  outcome.definitive = answered[0] && answered[1];
  return outcome;
}

}  // namespace

ResolverConfig single_server_config(const SocketAddress& server) {
  ResolverConfig config;
  config.servers.push_back(server);
  return config;
}

ResolverConfig parse_resolver_config(std::string_view text) {
  ResolverConfig config;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword) || keyword[0] == '#' || keyword[0] == ';') continue;
    if (keyword == "nameserver") {
      std::string address;
      words >> address;
      if (std::optional<IpAddress> ip = IpAddress::parse(address)) {
        config.servers.push_back(SocketAddress{*ip, 53});
      }
    } else if (keyword == "search" || keyword == "domain") {
      config.search.clear();
      for (std::string domain; words >> domain;) config.search.push_back(domain);
    } else if (keyword == "options") {
      for (std::string option; words >> option;) {
        auto value = [&](std::string_view prefix) -> std::optional<unsigned> {
          if (!option.starts_with(prefix)) return std::nullopt;
          try {
            return static_cast<unsigned>(std::stoul(option.substr(prefix.size())));
          } catch (...) {
            return std::nullopt;
          }
        };
        if (auto n = value("ndots:")) config.ndots = std::min(*n, 15u);
        if (auto n = value("timeout:"))
          config.attempt_timeout = std::chrono::seconds(std::clamp(*n, 1u, 30u));
        if (auto n = value("attempts:")) config.attempts = std::clamp(*n, 1u, 5u);
      }
    }
  }
  if (config.servers.empty())
    config.servers.push_back(SocketAddress{*IpAddress::parse("127.0.0.1"), 53});
  return config;
}

Result<ResolverConfig, std::string> load_resolver_config(const std::string& path) {
  auto text = read_file_bounded(path, 65536);
  if (!text) return unexpected(text.error().text());
  if (!*text) return unexpected("no such file or directory");
  return parse_resolver_config(**text);
}

std::optional<std::vector<std::uint8_t>> encode_dns_query(std::uint16_t id, std::string_view name,
                                                          std::uint16_t type) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return std::nullopt;
  std::vector<std::uint8_t> out;
  put16(out, id);
  put16(out, 0x0100);  // recursion desired
  put16(out, 1);       // one question
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);  // the EDNS record
  while (true) {
    std::size_t dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return std::nullopt;
    for (unsigned char c : label) {
      if (c <= 0x20 || c >= 0x7f) return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  out.push_back(0);
  put16(out, type);
  put16(out, 1);  // IN
  // OPT: root name, type 41, UDP payload size, no extended flags, no options.
  out.push_back(0);
  put16(out, 41);
  put16(out, kUdpPayload);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  return out;
}

std::optional<DnsAnswer> parse_dns_answer(std::span<const std::uint8_t> m, std::uint16_t id,
                                          std::string_view name, std::uint16_t type) {
  if (m.size() < 12 || read16(m, 0) != id) return std::nullopt;
  std::uint16_t flags = read16(m, 2);
  if ((flags & 0x8000) == 0) return std::nullopt;  // not an answer
  if (read16(m, 4) != 1) return std::nullopt;
  DnsAnswer answer;
  answer.id = id;
  answer.rcode = static_cast<std::uint8_t>(flags & 0x000F);
  answer.truncated = (flags & 0x0200) != 0;
  std::size_t at = 12;
  if (!question_is(m, at, name)) return std::nullopt;
  std::optional<std::size_t> after = skip_name(m, at);
  if (!after || *after + 4 > m.size() || read16(m, *after) != type) return std::nullopt;
  at = *after + 4;
  std::uint16_t count = read16(m, 6);
  for (std::uint16_t i = 0; i < count; ++i) {
    std::optional<std::size_t> record = skip_name(m, at);
    if (!record || *record + 10 > m.size())
      return answer.truncated ? std::optional(answer) : std::nullopt;
    std::uint16_t rtype = read16(m, *record);
    std::uint16_t rclass = read16(m, *record + 2);
    std::uint16_t rdlength = read16(m, *record + 8);
    std::size_t data = *record + 10;
    if (data + rdlength > m.size()) return answer.truncated ? std::optional(answer) : std::nullopt;
    if (rclass == 1 && rtype == kDnsTypeA && rdlength == 4) {
      answer.addresses.push_back(
          IpAddress::v4_from({m[data], m[data + 1], m[data + 2], m[data + 3]}));
    } else if (rclass == 1 && rtype == kDnsTypeAaaa && rdlength == 16) {
      std::array<std::uint8_t, 16> bytes{};
      std::copy_n(m.begin() + static_cast<std::ptrdiff_t>(data), 16, bytes.begin());
      answer.addresses.push_back(IpAddress::v6_from(bytes));
    }
    at = data + rdlength;
  }
  return answer;
}

Result<std::vector<IpAddress>, std::string> lookup_ip_addresses(std::string_view host,
                                                                const ResolverConfig& config,
                                                                const RequestContext& context,
                                                                std::size_t max_addresses,
                                                                crypto::RandomSource& random) {
  std::vector<std::string> candidates;
  std::string name(host);
  if (name.ends_with('.')) {
    candidates.push_back(name);
  } else {
    std::vector<std::string> searched;
    for (const std::string& domain : config.search) searched.push_back(name + "." + domain);
    auto dots = static_cast<unsigned>(std::count(name.begin(), name.end(), '.'));
    if (dots >= config.ndots) candidates.push_back(name);
    candidates.insert(candidates.end(), searched.begin(), searched.end());
    if (dots < config.ndots) candidates.push_back(name);
  }

  for (const std::string& candidate : candidates) {
    bool definitive = false;
    for (unsigned attempt = 0; attempt < config.attempts && !definitive; ++attempt) {
      for (const SocketAddress& server : config.servers) {
        TRY(check_request_context(context));
        RequestContext limited = capped(context, config.attempt_timeout);
        PairOutcome outcome = TRY(ask_server(server, candidate, limited, random));
        TRY(check_request_context(context));
        if (!outcome.addresses.empty()) {
          if (outcome.addresses.size() > max_addresses) outcome.addresses.resize(max_addresses);
          return outcome.addresses;
        }
        if (outcome.definitive) {
          definitive = true;
          break;
        }
      }
    }
  }
  return unexpected(std::string(kCannotResolve));
}

}  // namespace quillbox::mcp
