// vect<float> as a client of the library sees it: every member called here
// is the library's exported code, not a copy compiled into this program.
#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <string>
#include <vector>

#include "tessivar/vect.h"

namespace {

using V = vect<float>;

std::vector<float> Values(const V &v) { return std::vector<float>(v.data, v.data + v.length); }

V Window(std::vector<float> &storage) {
    V v(int32_t(storage.size()));
    v = storage.data();
    return v;  // copy elision: no copy constructor involved
}

TEST(Vect, Construction) {
    V unset;
    EXPECT_EQ(unset.length, 0);
    EXPECT_EQ(unset.ownership, V::Unset);
    EXPECT_EQ(unset.data, nullptr);

    V sized(5);
    EXPECT_EQ(sized.length, 5);
    EXPECT_EQ(sized.ownership, V::Owned);
    EXPECT_EQ(Values(sized), std::vector<float>(5, 0.0f));

    V empty(0);
    EXPECT_EQ(empty.ownership, V::Owned);
    EXPECT_NE(empty.data, nullptr) << "a zero-length vector still owns an (empty) buffer";

    float raw[3] = {1.0f, 2.0f, 3.0f};
    V borrowed(raw, 3);
    EXPECT_EQ(borrowed.ownership, V::Borrowed);
    EXPECT_EQ(borrowed.data, raw);
    EXPECT_EQ(static_cast<float *>(borrowed), raw);
    EXPECT_EQ(borrowed[2], 3.0f);
}

TEST(Vect, ImpossibleSizesFailAsAllocation) {
#if defined(__MINGW32__) && defined(__i386__) && !defined(__SEH__)
    // With DWARF unwinding and the run-time linked statically into both the
    // DLL and this program, an exception cannot leave the DLL: each module
    // unwinds only its own frames. The unit tests check the same sizes with
    // the code linked in.
    GTEST_SKIP() << "exceptions do not cross the DLL boundary with this toolchain";
#endif
    for (int32_t n : {-1, -1000, int32_t(1) << 30, 0x7fffffff}) EXPECT_THROW(V v(n), std::bad_alloc) << "count " << n;
}

TEST(Vect, BorrowedBufferIsNeverFreed) {
    // The buffer is a stack array: freeing it would crash or corrupt the heap.
    float raw[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    {
        V v(raw, 4);
        v *= 2.0f;
        v /= 4.0f;
        v += raw;
        v <<= 9.0f;
        EXPECT_EQ(v.ownership, V::Borrowed);
    }
    EXPECT_EQ(raw[0], 2.0f);
    EXPECT_EQ(raw[3], 9.0f);
}

TEST(Vect, CopyFromTemporaryTakesTheBuffer) {
    V source(3);
    source = std::vector<float>{1.0f, 2.0f, 3.0f}.data();
    source.ownership = V::Temporary;
    float *buffer = source.data;
    {
        V taken(source);
        EXPECT_EQ(taken.data, buffer);
        EXPECT_EQ(taken.ownership, V::Temporary);
        EXPECT_EQ(source.data, nullptr);
        EXPECT_EQ(source.length, 3) << "the source keeps its length";
        EXPECT_EQ(source.ownership, V::Temporary);
        EXPECT_EQ(Values(taken), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    }
    // source is destroyed here with a null buffer: it must free nothing.
}

TEST(Vect, CopyFromOthersCopies) {
    float raw[2] = {5.0f, 6.0f};
    V borrowed(raw, 2);
    V fromBorrowed(borrowed);
    EXPECT_NE(fromBorrowed.data, raw);
    EXPECT_EQ(fromBorrowed.ownership, V::Owned);
    EXPECT_EQ(Values(fromBorrowed), (std::vector<float>{5.0f, 6.0f}));
    V fromOwned(fromBorrowed);
    EXPECT_NE(fromOwned.data, fromBorrowed.data);
    EXPECT_EQ(Values(fromOwned), Values(fromBorrowed));
}

TEST(Vect, AssignmentIntoEmptyVectorShares) {
    struct Case {
        const char *name;
        int32_t sourceMark;
        int32_t targetMark;
    };
    const Case cases[] = {
        {"owned", V::Owned, V::Owned},
        {"temporary", V::Temporary, V::Owned},
        {"borrowed", V::Borrowed, V::Borrowed},
    };
    for (const Case &c : cases) {
        std::vector<float> storage{1.0f, 2.0f};
        V *source = c.sourceMark == V::Borrowed ? new V(storage.data(), 2) : new V(2);
        if (c.sourceMark != V::Borrowed) *source = storage.data();
        source->ownership = c.sourceMark;
        float *buffer = source->data;
        {
            V target;
            target = *source;
            EXPECT_EQ(target.data, buffer) << c.name;
            EXPECT_EQ(target.length, 2) << c.name;
            EXPECT_EQ(target.ownership, c.targetMark) << c.name;
            EXPECT_EQ(source->ownership, V::Borrowed) << c.name << ": the source gives up the buffer";
            EXPECT_EQ(source->data, buffer) << c.name << ": the source still points at it";
            // The source goes first: it must not free the shared buffer.
            delete source;
            EXPECT_EQ(target[1], 2.0f) << c.name;
        }
        // target freed the buffer if it owned it; a double free would abort.
    }
}

TEST(Vect, AssignmentIntoVectorWithBuffer) {
    // Owned target and copied source.
    V target(4);
    V source(2);
    source = std::vector<float>{7.0f, 8.0f}.data();
    target = source;
    EXPECT_EQ(target.length, 2);
    EXPECT_EQ(target.ownership, V::Owned);
    EXPECT_NE(target.data, source.data);
    EXPECT_EQ(Values(target), (std::vector<float>{7.0f, 8.0f}));
    EXPECT_EQ(source.ownership, V::Owned);

    // Temporary source: taken over without copying.
    source.ownership = V::Temporary;
    float *buffer = source.data;
    target = source;
    EXPECT_EQ(target.data, buffer);
    EXPECT_EQ(target.ownership, V::Owned);
    EXPECT_EQ(source.data, nullptr);

    // A borrowed target gets a buffer of its own; the borrowed one is left alone.
    float raw[3] = {1.0f, 1.0f, 1.0f};
    V borrowed(raw, 3);
    borrowed = target;
    EXPECT_NE(borrowed.data, raw);
    EXPECT_EQ(borrowed.ownership, V::Owned);
    EXPECT_EQ(borrowed.length, 2);
    EXPECT_EQ(raw[0], 1.0f);

    // Self-assignment changes nothing.
    float *before = target.data;
    target = target;
    EXPECT_EQ(target.data, before);
    EXPECT_EQ(target.ownership, V::Owned);
}

TEST(Vect, ReassigningTheSharerCopiesBeforeFreeing) {
    // b = a into an empty b: both point at a's buffer and b now owns it.
    // b = a again must copy the values before b lets the old buffer go.
    V a(3);
    a = std::vector<float>{1.0f, 2.0f, 3.0f}.data();
    V b;
    b = a;
    ASSERT_EQ(b.data, a.data);
    b = a;
    EXPECT_EQ(Values(b), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(b.ownership, V::Owned);
    EXPECT_EQ(a.ownership, V::Borrowed);
    a.data = nullptr;  // a's buffer is gone with b's old one; a is not used again
}

TEST(Vect, Arithmetic) {
    std::vector<float> base{1.0f, -2.0f, 4.0f};
    std::vector<float> other{0.5f, 0.5f, -1.0f};
    V v = Window(base);
    v *= 2.0f;
    EXPECT_EQ(Values(v), (std::vector<float>{2.0f, -4.0f, 8.0f}));
    v /= 4.0f;
    EXPECT_EQ(Values(v), (std::vector<float>{0.5f, -1.0f, 2.0f}));
    v += other.data();
    EXPECT_EQ(Values(v), (std::vector<float>{1.0f, -0.5f, 1.0f}));
    v -= other.data();
    EXPECT_EQ(Values(v), (std::vector<float>{0.5f, -1.0f, 2.0f}));
    V w = Window(other);
    v += w;
    EXPECT_EQ(Values(v), (std::vector<float>{1.0f, -0.5f, 1.0f}));
    EXPECT_NE(w.data, nullptr) << "an Owned operand keeps its buffer";
    w.ownership = V::Temporary;
    v -= w;
    EXPECT_EQ(Values(v), (std::vector<float>{0.5f, -1.0f, 2.0f}));
    EXPECT_EQ(w.data, nullptr) << "a Temporary operand is freed after use";
    v /= 0.0f;
    EXPECT_EQ(v[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(v[1], -std::numeric_limits<float>::infinity());

    v.ownership = V::Temporary;
    v *= 1.0f;
    EXPECT_EQ(v.ownership, V::Owned) << "arithmetic leaves a vector Owned";
}

TEST(Vect, Shifts) {
    struct Case {
        std::string op;
        std::vector<float> window, other, want;
    };
    const std::vector<float> five{1, 2, 3, 4, 5};
    const std::vector<float> seven{10, 11, 12, 13, 14, 15, 16};
    const Case cases[] = {
        {"<<=", five, {8, 9}, {3, 4, 5, 8, 9}},
        {">>=", five, {8, 9}, {8, 9, 1, 2, 3}},
        {"<<=", five, seven, {12, 13, 14, 15, 16}},
        {">>=", five, seven, {10, 11, 12, 13, 14}},
        {"<<=", five, {6, 7, 8, 9, 0}, {6, 7, 8, 9, 0}},
        {">>=", five, {6, 7, 8, 9, 0}, {6, 7, 8, 9, 0}},
        {"<<=", five, {}, five},
        {">>=", five, {}, five},
        {"<<=", {}, {8, 9}, {}},
    };
    for (const Case &c : cases) {
        std::vector<float> w = c.window, o = c.other;
        V window = Window(w);
        V other(o.data(), int32_t(o.size()));
        if (c.op == "<<=")
            window <<= other;
        else
            window >>= other;
        EXPECT_EQ(Values(window), c.want) << c.op << " with " << o.size() << " values on " << w.size();
        EXPECT_EQ(window.length, int32_t(c.window.size()));
    }
}

TEST(Vect, ShiftInOneValue) {
    std::vector<float> three{1, 2, 3};
    V v = Window(three);
    const float x = 7.0f;
    v <<= x;
    EXPECT_EQ(Values(v), (std::vector<float>{2, 3, 7}));
    // The value may be the vector's own first element.
    const float &first = v.data[0];
    v <<= first;
    EXPECT_EQ(Values(v), (std::vector<float>{3, 7, 2}));

    V empty(0);
    empty.ownership = V::Temporary;
    empty <<= x;
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.ownership, V::Temporary) << "an empty vector is left unchanged";
}

TEST(Vect, CopyValuesFromArrayKeepsBorrowedMark) {
    float raw[2] = {0.0f, 0.0f};
    const float src[2] = {4.0f, 5.0f};
    V b(raw, 2);
    b = src;
    EXPECT_EQ(raw[1], 5.0f);
    EXPECT_EQ(b.ownership, V::Borrowed);
    V t(2);
    t.ownership = V::Temporary;
    t = src;
    EXPECT_EQ(t.ownership, V::Owned);
    EXPECT_EQ(t[0], 4.0f);
}

}  // namespace
