// Four-lane values on the heap must sit on their own alignment: SSE
// arithmetic that takes an operand from memory faults on anything less, and
// 32-bit Windows' malloc gives only 8 bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kit/simd4.h"

namespace {

struct Lanes {
    float scalar;
    tv::simd::V4 lanes[3];
};

bool Aligned(const void *p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(tv::simd::V4) == 0; }

TEST(Simd4, HeapLanesAreAligned) {
    // Many live blocks of assorted sizes, so an allocator that aligns only
    // to 8 bytes shows it within the first few.
    std::vector<std::vector<tv::simd::V4>> vectors;
    std::vector<std::unique_ptr<Lanes>> objects;
    for (size_t n = 1; n <= 64; ++n) {
        vectors.emplace_back(n);
        objects.push_back(std::make_unique<Lanes>());
        EXPECT_TRUE(Aligned(vectors.back().data())) << "a vector of " << n << " lanes";
        EXPECT_TRUE(Aligned(objects.back()->lanes)) << "object " << n;
    }
}

}  // namespace
