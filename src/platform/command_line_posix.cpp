#include "platform/command_line.hpp"

namespace talo::platform {

// POSIX programs get their arguments as the bytes that were passed: UTF-8 in a UTF-8 locale.
Utf8Arguments::Utf8Arguments(int argc, char** argv) {
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        texts_.emplace_back(argv[i]);
    }
    for (auto& text : texts_) {
        pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
}

}  // namespace talo::platform
