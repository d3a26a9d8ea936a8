// The sample vector's failure path, with its code linked into this program
// (a client of the Windows DLL cannot catch exceptions thrown inside it with
// the MinGW run-time linked statically; the client tests cover the rest).
#include <gtest/gtest.h>

#include <new>

#include "tessivar/vect.h"

namespace {

TEST(VectSizes, ImpossibleSizesThrowBadAlloc) {
    for (int32_t n : {-1, -1000, int32_t(1) << 30, 0x7fffffff}) EXPECT_THROW(vect<float> v(n), std::bad_alloc) << "count " << n;
}

TEST(VectSizes, LargestPlausibleSizesAreAccepted) {
    for (int32_t n : {0, 1, 1 << 20}) {
        vect<float> v(n);
        EXPECT_EQ(v.length, n);
        EXPECT_EQ(v.ownership, vect<float>::Owned);
    }
}

}  // namespace
