#include "platform/console_output.hpp"

namespace talo::platform {

// Output is best effort: a closed or full stream must not end the caller's work.
void write_line(std::FILE* stream, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace talo::platform
