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

// The text that reports the exception being handled when nothing else did:
// "發生錯誤: " and a KovixException's message, "發生非預期錯誤: " and any other
// standard exception's description widened by widen, or "發生非預期的未知錯誤".
// Only inside a catch block.
std::u16string CurrentErrorText(std::u16string (*widen)(const char* description));
