#pragma once

#include <cstdio>
#include <string_view>

namespace talo::platform {

// Writes UTF-8 text with a line break so that the reader sees it intact: through the console's
// wide-character output when the stream is a Windows console, as UTF-8 bytes otherwise.
// Flushes at once.
void write_line(std::FILE* stream, std::string_view utf8);

}  // namespace talo::platform
