// The module's one way to copy bytes: inline moves of 16 bytes at most for the short and medium
// copies that are most of its work, the C library's memcpy for long ones.
//
// Left to the compiler, memcpy of a size it knows to be small may become a string instruction
// (gcc makes `rep movsq` of a size it knows is below 512), whose fixed start-up cost on some
// processors exceeds the time of copying a few hundred bytes with plain moves: a string of 20
// bytes then costs several times what it should. Plain moves of a size the compiler knows cost
// the same whichever compiler builds the module, and scripts/ci/copy-check.sh checks that the
// built module holds no such instruction.
#pragma once

#include "compiler.hpp"

#include <cstddef>
#include <cstring>

namespace vorlaken {

namespace copying {

// Copies of these sizes are single moves for every compiler, never a call or a string instruction.
template <std::size_t N>
VORLAKEN_ALWAYS_INLINE void block(char* dst, const char* src) {
    std::memcpy(dst, src, N);
}

// Past this, memcpy's wide moves and its cache-aware ways for long copies pay for its call.
inline constexpr std::ptrdiff_t long_copy = 512;

}  // namespace copying

// n bytes from src to dst, which do not overlap; n at least 0.
VORLAKEN_ALWAYS_INLINE void copy_bytes(char* dst, const char* src, std::ptrdiff_t n) {
    using copying::block;
    if (n <= 16) {
        // Two moves that overlap in the middle cover every size from the move's up to twice it.
        if (n >= 8) {
            block<8>(dst, src);
            block<8>(dst + n - 8, src + n - 8);
        } else if (n >= 4) {
            block<4>(dst, src);
            block<4>(dst + n - 4, src + n - 4);
        } else if (n > 0) {
            dst[0] = src[0];
            dst[n / 2] = src[n / 2];
            dst[n - 1] = src[n - 1];
        }
        return;
    }
    if (n <= 32) {
        block<16>(dst, src);
        block<16>(dst + n - 16, src + n - 16);
        return;
    }
    if (n > copying::long_copy) {
        std::memcpy(dst, src, static_cast<std::size_t>(n));
        return;
    }
    // 32 bytes a step, then the last 32 bytes, which may overlap the step before.
    const char* const last = src + n - 32;
    char* const last_dst = dst + n - 32;
    do {
        block<16>(dst, src);
        block<16>(dst + 16, src + 16);
        dst += 32;
        src += 32;
    } while (src < last);
    block<16>(last_dst, last);
    block<16>(last_dst + 16, last + 16);
}

}  // namespace vorlaken
