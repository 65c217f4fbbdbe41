// Buffers for secrets: passphrases, keys, file keys, decrypted values.
//
// A SecretBuffer owns its bytes, wipes them when released or resized, moves but never copies
// implicitly (clone() is explicit), and has no stream operator, so a secret cannot reach a log
// line or a test failure message by accident.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>

namespace quillbox {

// Overwrites memory with zeros in a way the compiler may not elide.
void secure_wipe(void* data, std::size_t size);

// From this size on, a new buffer about to be filled whole is backed by huge pages where the
// kernel offers them on request: the kernel's zeroing stays, but one fault maps 2 MiB instead
// of 4 KiB. A fresh 64 MiB buffer cost more than the cipher that filled it, and a vault
// manifest of a megabyte or two took longer to map than to decrypt.
inline constexpr std::size_t kHugePageBufferMin = std::size_t{1} << 20;
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
// Asks for huge pages over the 2 MiB-aligned part of [data, data + size) that no byte has been
// written to yet; below kHugePageBufferMin, or where the kernel declines, nothing changes.
void advise_huge_pages(void* data, std::size_t size);

// From this size on, a new buffer about to be filled whole has its pages mapped by one call
// before the writes start rather than by a fault per page: in a process with threads each fault
// queues behind the others', and a megabyte takes hundreds.
inline constexpr std::size_t kPrefaultBufferMin = std::size_t{256} << 10;

// Maps the pages under [data, data + size) writable ahead of the writes, leaving their contents
// as they are; where the kernel cannot, the writes fault them in as before.
void prefault_pages(void* data, std::size_t size);

// How a buffer about to be filled whole gets its pages.
enum class PageMapping : std::uint8_t {
  kAhead,      // from kPrefaultBufferMin on, all of them in one call before the writes
  kByWriters,  // by its writers: threads that each fill a part map that part themselves
};

template <class CharT>
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t size) { resize(size); }
  SecretBuffer(const CharT* data, std::size_t size) { assign(data, size); }
  explicit SecretBuffer(std::span<const CharT> data) { assign(data.data(), data.size()); }
  explicit SecretBuffer(std::basic_string_view<CharT> text) { assign(text.data(), text.size()); }
  ~SecretBuffer() { release(); }

  SecretBuffer(SecretBuffer&& other) noexcept
      : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = other.capacity_ = 0;
  }
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::move(other.data_);
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  SecretBuffer clone() const { return SecretBuffer(data(), size_); }

  CharT* data() { return data_.get(); }
  const CharT* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  CharT& operator[](std::size_t i) { return data_[i]; }
  const CharT& operator[](std::size_t i) const { return data_[i]; }
  CharT* begin() { return data(); }
  CharT* end() { return data() + size_; }
  const CharT* begin() const { return data(); }
  const CharT* end() const { return data() + size_; }

  std::span<CharT> span() { return {data(), size_}; }
  std::span<const CharT> span() const { return {data(), size_}; }
  std::basic_string_view<CharT> view() const { return {data(), size_}; }

  // New bytes are zero. Growing moves the contents to a new allocation and wipes the old one.
  void resize(std::size_t size) {
    reserve(size);
    if (size > size_) std::fill(data() + size_, data() + size, CharT{});
    if (size < size_) secure_wipe(data() + size, (size_ - size) * sizeof(CharT));
    size_ = size;
  }
  // For a caller that overwrites every byte before reading any: the bytes are left as they
  // were (new ones uninitialised), which spares a pass over a large buffer. A buffer that must
  // grow is not copied: its old contents are wiped with the old storage.
  void resize_for_overwrite(std::size_t size, PageMapping mapping = PageMapping::kAhead) {
    if (size > capacity_) {
      release();
      reserve(size);
      if (mapping == PageMapping::kAhead && size * sizeof(CharT) >= kPrefaultBufferMin) {
        prefault_pages(data(), size * sizeof(CharT));
      }
    } else if (size < size_) {
      secure_wipe(data() + size, (size_ - size) * sizeof(CharT));
    }
    size_ = size;
  }
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::size_t grown = capacity_ * 2 > capacity ? capacity_ * 2 : capacity;
    // Not value-initialised: resize() fills what it exposes, and decryption writes whole
    // buffers, so zeroing here would be a second pass over megabytes. A large buffer starts on
    // a huge page and ends on one, so that huge pages can back all of it.
    Storage fresh;
    if (grown * sizeof(CharT) >= kHugePageBufferMin) {
      std::size_t bytes =
          (grown * sizeof(CharT) + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
      grown = bytes / sizeof(CharT);
      fresh = Storage(static_cast<CharT*>(::operator new (bytes, std::align_val_t{kHugePageSize})),
                      Free{true});
      advise_huge_pages(fresh.get(), bytes);
    } else {
      fresh = Storage(new CharT[grown], Free{false});
    }
    if (size_ != 0) std::copy(data(), data() + size_, fresh.get());
    release_storage();
    data_ = std::move(fresh);
    capacity_ = grown;
  }
  void append(const CharT* data, std::size_t size) {
    if (size == 0) return;
    reserve(size_ + size);
    std::copy(data, data + size, this->data() + size_);
    size_ += size;
  }
  void append(std::span<const CharT> data) { append(data.data(), data.size()); }
  void push_back(CharT c) { append(&c, 1); }
  void assign(const CharT* data, std::size_t size) {
    clear();
    append(data, size);
  }
  void clear() {
    if (size_ != 0) secure_wipe(data(), size_ * sizeof(CharT));
    size_ = 0;
  }

 private:
  // Only the bytes in use can hold anything: every shrink wipes what it drops, and nothing
  // writes past the size.
  void release_storage() {
    if (data_) secure_wipe(data_.get(), size_ * sizeof(CharT));
    data_.reset();
  }
  void release() {
    release_storage();
    size_ = capacity_ = 0;
  }

  struct Free {
    bool huge_page_aligned = false;
    void operator()(CharT* data) const {
      if (huge_page_aligned) {
        ::operator delete (data, std::align_val_t{kHugePageSize});
      } else {
        delete[] data;
      }
    }
  };
  using Storage = std::unique_ptr<CharT[], Free>;

  Storage data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

using SecretBytes = SecretBuffer<std::uint8_t>;
using SecretString = SecretBuffer<char>;

// Views the bytes of a text as unsigned bytes, and back.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace quillbox
