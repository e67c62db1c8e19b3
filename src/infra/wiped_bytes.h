#pragma once
// Bytes that are secret (a key, a decrypted private key): overwritten with
// zeros before the memory is given back, including by every copy.
#include <openssl/crypto.h>

#include <cstddef>
#include <utility>
#include <vector>

class WipedBytes {
public:
    WipedBytes() = default;
    explicit WipedBytes(std::size_t size) : bytes_(size) {}
    WipedBytes(const unsigned char* data, std::size_t size) : bytes_(data, data + size) {}
    WipedBytes(const WipedBytes&) = default;
    WipedBytes(WipedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    WipedBytes& operator=(const WipedBytes& other) {
        if (this != &other) {
            Wipe();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    WipedBytes& operator=(WipedBytes&& other) noexcept {
        if (this != &other) {
            Wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ~WipedBytes() { Wipe(); }

    // Zeros and empties; the capacity is wiped as well.
    void Wipe() {
        if (bytes_.capacity() > 0) OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
        bytes_.clear();
    }
    // Grows or shrinks without leaving a copy behind (a resize that reallocates
    // would free the old buffer unwiped).
    void Resize(std::size_t size) {
        if (size > bytes_.capacity()) {
            std::vector<unsigned char> bigger;
            bigger.reserve(size);
            bigger.assign(bytes_.begin(), bytes_.end());
            Wipe();
            bytes_.swap(bigger);
        }
        bytes_.resize(size);
    }

    unsigned char* Data() { return bytes_.data(); }
    const unsigned char* Data() const { return bytes_.data(); }
    std::size_t Size() const { return bytes_.size(); }
    bool Empty() const { return bytes_.empty(); }
    const std::vector<unsigned char>& Bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};
