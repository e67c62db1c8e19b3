#pragma once
// Secrets (a key, a decrypted private key, a password): overwritten with
// zeros before the memory is given back, including by every copy.
#include <openssl/crypto.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A buffer (std::vector or std::string) wiped, capacity included, whenever it
// is emptied, reassigned or destroyed.
template <typename Buffer>
class WipedBuffer {
public:
    WipedBuffer() = default;
    // Takes over the buffer; what it leaves in the source (a short string's
    // own bytes) is wiped there.
    explicit WipedBuffer(Buffer&& buffer) : buffer_(std::move(buffer)) { WipeBuffer(buffer); }
    WipedBuffer(const WipedBuffer&) = default;
    WipedBuffer(WipedBuffer&& other) noexcept : buffer_(std::move(other.buffer_)) { WipeBuffer(other.buffer_); }
    WipedBuffer& operator=(const WipedBuffer& other) {
        if (this != &other) {
            Wipe();
            buffer_ = other.buffer_;
        }
        return *this;
    }
    WipedBuffer& operator=(WipedBuffer&& other) noexcept {
        if (this != &other) {
            Wipe();
            buffer_ = std::move(other.buffer_);
            WipeBuffer(other.buffer_);
        }
        return *this;
    }
    ~WipedBuffer() { Wipe(); }

    // Zeros and empties.
    void Wipe() { WipeBuffer(buffer_); }
    std::size_t Size() const { return buffer_.size(); }
    bool Empty() const { return buffer_.empty(); }

protected:
    static void WipeBuffer(Buffer& buffer) {
        if (buffer.capacity() > 0) OPENSSL_cleanse(buffer.data(), buffer.capacity());
        buffer.clear();
    }

    Buffer buffer_;
};

class WipedBytes : public WipedBuffer<std::vector<unsigned char>> {
public:
    WipedBytes() = default;
    explicit WipedBytes(std::size_t size) { buffer_.resize(size); }
    WipedBytes(const unsigned char* data, std::size_t size) { buffer_.assign(data, data + size); }
    // Takes over the vector's buffer, so no unwiped copy is left behind.
    explicit WipedBytes(std::vector<unsigned char>&& bytes) : WipedBuffer(std::move(bytes)) {}

    // Grows or shrinks without leaving a copy behind (a resize that reallocates
    // would free the old buffer unwiped).
    void Resize(std::size_t size) {
        if (size > buffer_.capacity()) {
            std::vector<unsigned char> bigger;
            bigger.reserve(size);
            bigger.assign(buffer_.begin(), buffer_.end());
            Wipe();
            buffer_.swap(bigger);
        }
        buffer_.resize(size);
    }

    unsigned char* Data() { return buffer_.data(); }
    const unsigned char* Data() const { return buffer_.data(); }
    const std::vector<unsigned char>& Bytes() const { return buffer_; }
};

// Secret text (a password in UTF-8 or Big5).
class WipedText : public WipedBuffer<std::string> {
public:
    WipedText() = default;
    explicit WipedText(std::string&& text) : WipedBuffer(std::move(text)) {}
    explicit WipedText(const char* text) : WipedBuffer(std::string(text)) {}

    const std::string& Text() const { return buffer_; }
    const char* CStr() const { return buffer_.c_str(); }
};

// Secret text widened to UTF-16 (a password on its way to the store).
class WipedWideText : public WipedBuffer<std::u16string> {
public:
    WipedWideText() = default;
    explicit WipedWideText(std::u16string&& text) : WipedBuffer(std::move(text)) {}

    const std::u16string& Text() const { return buffer_; }
};
