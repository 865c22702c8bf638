#pragma once

// The error of every host operation: a failure with its sentence, or the
// host's refusal of a command with its code and message. What the user reads
// is the message in both cases.

#include <stdexcept>
#include <string>

namespace quix::app {

class HostError : public std::runtime_error {
public:
    enum class Kind { Failure, Rejected };

    [[nodiscard]] static HostError failure(const std::string& message) { return HostError(Kind::Failure, "", message); }
    [[nodiscard]] static HostError rejected(const std::string& code, const std::string& message)
    {
        return HostError(Kind::Rejected, code, message);
    }

    [[nodiscard]] const std::string& message() const { return message_; }

    Kind kind;
    // The host's machine code of a rejection; empty for a failure.
    std::string code;

private:
    HostError(Kind kind, std::string code, const std::string& message)
        : std::runtime_error(message)
        , kind(kind)
        , code(std::move(code))
        , message_(message)
    {
    }

    std::string message_;
};

} // namespace quix::app
