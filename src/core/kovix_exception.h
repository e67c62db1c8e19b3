#pragma once
// The program's own exception: a UTF-16 message and its UTF-8 form for what().
#include <exception>
#include <string>

class KovixException : public std::exception {
public:
    explicit KovixException(std::u16string message);
    ~KovixException() override = default;
    const char* what() const noexcept override { return utf8Message_.c_str(); }
    const std::u16string& Message() const noexcept { return message_; }

private:
    std::u16string message_;
    std::string utf8Message_;
};
