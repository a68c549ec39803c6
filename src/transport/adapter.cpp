/*
 * Supplies the default batch send, which goes frame by frame through send_fd.
 */
#include "transport/adapter.hpp"

#include "transport/errors.hpp"

namespace talo {

CanFdAdapterLike::~CanFdAdapterLike() = default;
CanFdAdapter::~CanFdAdapter() = default;

void CanFdAdapterLike::send_fd_batch(std::span<const CanFdFrame> frames) {
    for (std::size_t sent = 0; sent < frames.size(); ++sent) {
        try {
            send_fd(frames[sent]);
        } catch (const TransportError& error) {
            // Nothing went out yet, so the original error passes unchanged; a failure at index 2
            // reports two frames sent.
            if (sent == 0) {
                throw;
            }
            throw PartialSendError(error.what(), sent);
        }
    }
}

}  // namespace talo
