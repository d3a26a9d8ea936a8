/*
 * Tessivar: the exported fixed-length sample vector, vect<float>.
 *
 * A vect either owns its buffer or borrows one; its `ownership` mark decides
 * whether the destructor frees the buffer, and lets a Temporary hand its
 * buffer over instead of being copied. No operation checks indices or
 * compares lengths: where two vectors, or a vector and an array, meet, the
 * other operand supplies at least `length` elements.
 *
 * Only vect<float> exists; its members are exported by the plug-in library
 * (explicit instantiation), so clients link against the library's code.
 * Not thread-safe: one thread uses a vector at a time.
 */
#ifndef TESSIVAR_VECT_H
#define TESSIVAR_VECT_H

#ifndef __cplusplus
#error "tessivar/vect.h is a C++ header"
#endif

#include <stdint.h>

#include "tessivar/export.h"

template <typename T>
class vect {
public:
    /* Values of `ownership`. */
    enum Ownership : int32_t {
        Unset = -1,     /* default-constructed: no buffer */
        Owned = 0,      /* owns its buffer */
        Temporary = 1,  /* owns its buffer and lets it be taken over */
        Borrowed = 2,   /* the buffer belongs to someone else; never freed */
    };

    /* Number of elements. Changes only by assignment from another vector. */
    int32_t length;
    /* One of Ownership. */
    int32_t ownership;
    /* The buffer of `length` elements, or null. Owned buffers come from new[]. */
    T *data;

    /* length 0, Unset, no buffer. */
    vect();
    /* Borrows p[0 .. n-1]; p stays the caller's and must outlive the vector. */
    vect(T *p, int32_t n);
    /* Owns n zeroed elements. n < 0 or n >= 2^30 throws std::bad_alloc, as a
     * failed allocation does. */
    explicit vect(int32_t n);
    /* From a Temporary: takes its buffer (v.data becomes null) and is itself
     * Temporary. Otherwise copies v into a buffer of its own (Owned). */
    vect(const vect &v);
    /* Frees the buffer if it has one and ownership is below Borrowed. */
    ~vect();

    /* See the documentation of the marks: from a Temporary the buffer is
     * taken over; into a vector without a buffer, v's buffer is shared and v
     * becomes Borrowed; otherwise v's values are copied. Self-assignment does
     * nothing. */
    vect &operator=(const vect &v);
    /* Copies `length` values from src. */
    vect &operator=(const T *src);
    /* Element i, by value. */
    T operator[](int32_t i) const;
    /* The buffer. */
    operator T *() const;

    vect &operator*=(T x);
    vect &operator/=(T x);
    vect &operator+=(const T *src);
    vect &operator-=(const T *src);
    /* Element-wise with v; afterwards a Temporary v has its buffer freed. */
    vect &operator+=(const vect &v);
    vect &operator-=(const vect &v);

    /* Window shifts: the last `length` values of (old contents, v). */
    vect &operator<<=(const vect &v);
    /* Drops the first element and appends x. An empty vector is unchanged. */
    vect &operator<<=(const T &x);
    /* The first `length` values of (v, old contents). */
    vect &operator>>=(const vect &v);
};

#if !defined(TESSIVAR_BUILDING_LIBRARY)
extern template class TESSIVAR_API vect<float>;
#endif

#endif /* TESSIVAR_VECT_H */
