#include "sync/git/git_objects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"

namespace quillbox::sync {
namespace {

std::string_view type_name(GitObjectType type) {
  switch (type) {
    case GitObjectType::kBlob:
      return "blob";
    case GitObjectType::kTree:
      return "tree";
    case GitObjectType::kCommit:
      return "commit";
  }
  return "blob";
}

std::string object_header(GitObjectType type, std::size_t size) {
  std::string header(type_name(type));
  header += ' ';
  header += std::to_string(size);
  header.push_back('\0');
  return header;
}

// The header and the content deflated as one zlib stream.
std::optional<std::vector<std::uint8_t>> deflate_object(std::string_view header,
                                                        std::span<const std::uint8_t> content,
                                                        int level) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out(deflateBound(&stream, header.size() + content.size()) + 64);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  auto feed = [&](std::span<const std::uint8_t> part, int flush) {
    // deflate does not write through next_in.
    stream.next_in = const_cast<Bytef*>(part.data());
    stream.avail_in = static_cast<uInt>(part.size());
    int status = deflate(&stream, flush);
    return flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK;
  };
  bool done = feed(as_bytes(header), Z_NO_FLUSH) && feed(content, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (!done) return std::nullopt;
  return out;
}

Result<UniqueFd, IoError> create_temporary(const std::string& dir, std::string& path) {
  FileOps& ops = real_file_ops();
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::uint8_t, 6> random{};
    if (auto filled = ops.fill_random(random); !filled)
      return unexpected(IoError::from(filled.error()));
    path = dir + "/tmp_obj_";
    for (std::uint8_t byte : random) path.push_back(kLetters[byte % kLetters.size()]);
    auto fd = ops.open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd) return UniqueFd(*fd, ops);
    if (fd.error().code != EEXIST) return unexpected(IoError::from(fd.error()));
  }
  return unexpected(IoError::from_errno(EEXIST));
}

}  // namespace

GitObjectId git_object_id(GitObjectType type, std::span<const std::uint8_t> content) {
  std::string header = object_header(type, content.size());
  crypto::Hasher hasher(crypto::HashAlgorithm::kSha1);
  hasher.update(as_bytes(header));
  hasher.update(content);
  GitObjectId id{};
  hasher.finish(id);
  return id;
}

std::string git_object_hex(const GitObjectId& id) { return hex_encode(id); }

std::optional<GitObjectId> parse_git_object_hex(std::string_view hex) {
  // git writes object names in lower case; anything else is left to git.
  if (hex.size() != 40 || std::ranges::any_of(hex, [](char c) { return c >= 'A' && c <= 'F'; })) {
    return std::nullopt;
  }
  std::optional<Bytes> bytes = hex_decode(hex);
  if (!bytes) return std::nullopt;
  GitObjectId id{};
  std::ranges::copy(*bytes, id.begin());
  return id;
}

Result<GitObjectId, IoError> write_loose_object(const std::string& objects_dir, GitObjectType type,
                                                std::span<const std::uint8_t> content,
                                                int compression_level) {
  FileOps& ops = real_file_ops();
  GitObjectId id = git_object_id(type, content);
  std::string hex = git_object_hex(id);
  std::string dir = objects_dir + "/" + hex.substr(0, 2);
  std::string path = dir + "/" + hex.substr(2);
  struct stat st {};
  if (ops.lstat(path, st)) return id;
  if (auto made = ops.mkdirat(AT_FDCWD, dir, 0777); !made && made.error().code != EEXIST) {
    return unexpected(IoError::from(made.error()));
  }
  auto deflated = deflate_object(object_header(type, content.size()), content, compression_level);
  if (!deflated) return unexpected(IoError::with_message("zlib could not deflate the object"));
  std::string temporary;
  UniqueFd fd = TRY(create_temporary(dir, temporary));
  auto written = write_all(fd.get(), *deflated, ops);
  auto closed = fd.close();
  if (written && !closed) written = unexpected(IoError::from(closed.error()));
  if (written) {
    // As git does: a link never replaces an object that appeared meanwhile.
    auto linked = ops.linkat(AT_FDCWD, temporary, AT_FDCWD, path, 0);
    if (!linked && linked.error().code != EEXIST)
      written = unexpected(IoError::from(linked.error()));
  }
  (void)ops.unlinkat(AT_FDCWD, temporary, 0);
  if (!written) return unexpected(std::move(written).error());
  return id;
}

std::optional<std::vector<std::uint8_t>> read_loose_object(const std::string& objects_dir,
                                                           const GitObjectId& id,
                                                           GitObjectType type, std::size_t limit) {
  std::string hex = git_object_hex(id);
  auto file =
      read_file_bounded(objects_dir + "/" + hex.substr(0, 2) + "/" + hex.substr(2), limit + 64);
  if (!file || !*file) return std::nullopt;
  const std::string& deflated = **file;
  std::string header = object_header(type, 0);
  header.resize(header.size() - 2);  // "{type} "
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out(limit + header.size() + 24);
  stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
  std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos || !text.starts_with(header)) return std::nullopt;
  std::vector<std::uint8_t> content(out.begin() + static_cast<std::ptrdiff_t>(nul) + 1, out.end());
  if (text.substr(header.size(), nul - header.size()) != std::to_string(content.size()) ||
      git_object_id(type, content) != id) {
    return std::nullopt;
  }
  return content;
}

std::vector<std::uint8_t> git_tree_body(std::span<const GitTreeEntry> entries) {
  std::vector<std::uint8_t> body;
  for (const GitTreeEntry& entry : entries) {
    char mode[16];
    int length = std::snprintf(mode, sizeof mode, "%o ", entry.mode);
    body.insert(body.end(), mode, mode + length);
    body.insert(body.end(), entry.name.begin(), entry.name.end());
    body.push_back(0);
    body.insert(body.end(), entry.id.begin(), entry.id.end());
  }
  return body;
}

std::string git_commit_body(const GitObjectId& tree, const GitObjectId& parent,
                            std::string_view ident, std::string_view message) {
  std::string body =
      "tree " + git_object_hex(tree) + "\nparent " + git_object_hex(parent) + "\nauthor ";
  body += ident;
  body += "\ncommitter ";
  body += ident;
  body += "\n\n";
  body += message;
  body += '\n';
  return body;
}

}  // namespace quillbox::sync
