#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace talo {

// Common root of the CAN-side failures; never thrown by itself.
class CanFdToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~CanFdToolError() override;
};

// A CAN-side operation failed: send, receive, flush, filters, an adapter that is not open,
// a handshake that the module refused or left unanswered.
class TransportError : public CanFdToolError {
public:
    using CanFdToolError::CanFdToolError;
    ~TransportError() override;
};

// An adapter cannot be created or opened.
class AdapterOpenError : public TransportError {
public:
    using TransportError::TransportError;
    ~AdapterOpenError() override;
};

// A send of several frames that failed after the interface had accepted the first `sent()` of
// them; they are on their way and must not be sent again.
class PartialSendError : public TransportError {
public:
    PartialSendError(const std::string& message, std::size_t sent)
        : TransportError(message), sent_(sent) {}
    ~PartialSendError() override;

    std::size_t sent() const { return sent_; }

private:
    std::size_t sent_;
};

// Invalid values are reported by std::invalid_argument, which stands apart from the kinds above.

}  // namespace talo
