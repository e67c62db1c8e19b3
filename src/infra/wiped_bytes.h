#pragma once
// Secrets (a key, a decrypted private key, a password): overwritten with
// zeros before the memory is given back, including by every copy.
#include <openssl/crypto.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class WipedBytes {
public:
    WipedBytes() = default;
    explicit WipedBytes(std::size_t size) : bytes_(size) {}
    WipedBytes(const unsigned char* data, std::size_t size) : bytes_(data, data + size) {}
    // Takes over the vector's buffer, so no unwiped copy is left behind.
    explicit WipedBytes(std::vector<unsigned char>&& bytes) : bytes_(std::move(bytes)) { bytes.clear(); }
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

// Secret text (a password in UTF-8 or Big5): wiped like WipedBytes.
class WipedText {
public:
    WipedText() = default;
    // Takes over the text; what a short text leaves in the source's own
    // buffer is wiped there.
    explicit WipedText(std::string&& text) : text_(std::move(text)) { WipeString(text); }
    explicit WipedText(const char* text) : text_(text) {}
    WipedText(const WipedText&) = default;
    WipedText(WipedText&& other) noexcept : text_(std::move(other.text_)) { WipeString(other.text_); }
    WipedText& operator=(const WipedText& other) {
        if (this != &other) {
            Wipe();
            text_ = other.text_;
        }
        return *this;
    }
    WipedText& operator=(WipedText&& other) noexcept {
        if (this != &other) {
            Wipe();
            text_ = std::move(other.text_);
            WipeString(other.text_);
        }
        return *this;
    }
    ~WipedText() { Wipe(); }

    void Wipe() { WipeString(text_); }

    const std::string& Text() const { return text_; }
    const char* CStr() const { return text_.c_str(); }
    std::size_t Size() const { return text_.size(); }
    bool Empty() const { return text_.empty(); }

private:
    // Zeros the whole buffer, capacity included, and empties the text.
    static void WipeString(std::string& text) {
        OPENSSL_cleanse(text.data(), text.capacity());
        text.clear();
    }

    std::string text_;
};
