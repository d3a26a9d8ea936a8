/*
 * Implements an array whose ownership mark decides who frees its buffer and whether a copy
 * duplicates or takes it over. Buffers come from two allocation helpers that throw on an
 * impossible length. Element-wise and shifting operators work in place at the current length, then
 * mark the vector as written, so that a Temporary becomes an ordinary owner. Only construction and
 * vector assignment set the length. Several operations modify a const operand through const_cast,
 * so passing a vector as a source can change its mark or empty it.
 */
#include "tessivar/vect.h"

#include <cstring>
#include <new>

namespace {

// Sizes at or above 2^30 elements cannot be addressed by a 32-bit process
// (4 GiB of floats), and negative ones are meaningless: both fail as an
// exhausted heap would.
constexpr int32_t kImpossibleLength = int32_t(1) << 30;

// The trailing () zeroes the elements. A length of 0 still yields a non-null pointer, which
// matters to assignment, since that branches on whether data is null.
template <typename T>
T *AllocateZeroed(int32_t n) {
    if (n < 0 || n >= kImpossibleLength) throw std::bad_alloc();
    return new T[size_t(n)]();
}

template <typename T>
T *AllocateCopy(const T *src, int32_t n) {
    if (n < 0 || n >= kImpossibleLength) throw std::bad_alloc();
    T *p = new T[size_t(n)];
    if (n > 0) std::memcpy(p, src, size_t(n) * sizeof(T));
    return p;
}

}  // namespace

template <typename T>
vect<T>::vect() : length(0), ownership(Unset), data(nullptr) {}

template <typename T>
vect<T>::vect(T *p, int32_t n) : length(n), ownership(Borrowed), data(p) {}

template <typename T>
vect<T>::vect(int32_t n) : length(n), ownership(Owned), data(AllocateZeroed<T>(n)) {}

// A Temporary's buffer moves here without copying and the new vector stays Temporary, so it can be
// handed on again. Any other source, Borrowed included, is duplicated into a buffer of its own.
template <typename T>
vect<T>::vect(const vect &v) : length(v.length), ownership(Owned), data(nullptr) {
    if (v.ownership == Temporary) {
        vect &source = const_cast<vect &>(v);
        data = source.data;
        source.data = nullptr;
        ownership = Temporary;
    } else {
        data = AllocateCopy<T>(v.data, v.length);
    }
}

template <typename T>
vect<T>::~vect() {
    // Relies on the enumeration order: marks that sort below Borrowed mean this vector frees the
    // buffer.
    if (data && ownership < Borrowed) delete[] data;
    data = nullptr;
}

template <typename T>
vect<T> &vect<T>::operator=(const vect &v) {
    if (this == &v) return *this;
    vect &source = const_cast<vect &>(v);
    if (data) {
        // The new buffer is in hand before the old one goes, so a failed
        // allocation leaves this vector as it was, and a v that shares this
        // vector's buffer is still readable while it is copied.
        T *fresh;
        if (source.ownership == Temporary) {
            fresh = source.data;
            source.data = nullptr;
        } else {
            fresh = AllocateCopy<T>(source.data, source.length);
        }
        // The pointers are equal when a Temporary source shared this vector's buffer; deleting it
        // then would free what is about to be kept.
        if (ownership < Borrowed && fresh != data) delete[] data;
        data = fresh;
        length = source.length;
        ownership = Owned;
    } else {
        // With no buffer yet, this vector takes the source's without copying. It also takes over
        // the duty to free it, unless the source was itself Borrowed; the source keeps reading the
        // same memory, valid only as long as this vector keeps it.
        data = source.data;
        length = source.length;
        ownership = source.ownership == Borrowed ? Borrowed : Owned;
        source.ownership = Borrowed;
    }
    return *this;
}

namespace {

// Clearing Temporary keeps a later copy or += from taking the buffer out of a vector that has been
// written to.
template <typename V>
inline void MarkWritten(V *v) {
    if (v->ownership != V::Borrowed) v->ownership = V::Owned;
}

// A Temporary operand gives its buffer up once it has been used.
template <typename V>
inline void ReleaseIfTemporary(V *self, const V &v) {
    if (&v == self || v.ownership != V::Temporary) return;
    V &source = const_cast<V &>(v);
    delete[] source.data;
    source.data = nullptr;
}

}  // namespace

// Reads exactly length elements from src and never reallocates; memmove permits src to overlap the
// buffer.
template <typename T>
vect<T> &vect<T>::operator=(const T *src) {
    if (length > 0 && src != data) std::memmove(data, src, size_t(length) * sizeof(T));
    MarkWritten(this);
    return *this;
}

template <typename T>
T vect<T>::operator[](int32_t i) const {
    return data[i];
}

template <typename T>
vect<T>::operator T *() const {
    return data;
}

template <typename T>
vect<T> &vect<T>::operator*=(T x) {
    for (int32_t i = 0; i < length; ++i) data[i] = data[i] * x;
    MarkWritten(this);
    return *this;
}

template <typename T>
vect<T> &vect<T>::operator/=(T x) {
    for (int32_t i = 0; i < length; ++i) data[i] = data[i] / x;
    MarkWritten(this);
    return *this;
}

template <typename T>
vect<T> &vect<T>::operator+=(const T *src) {
    for (int32_t i = 0; i < length; ++i) data[i] = data[i] + src[i];
    MarkWritten(this);
    return *this;
}

template <typename T>
vect<T> &vect<T>::operator-=(const T *src) {
    for (int32_t i = 0; i < length; ++i) data[i] = data[i] - src[i];
    MarkWritten(this);
    return *this;
}

// The loop runs to this vector's length, so v must hold at least that many elements.
template <typename T>
vect<T> &vect<T>::operator+=(const vect &v) {
    for (int32_t i = 0; i < length; ++i) data[i] = data[i] + v.data[i];
    MarkWritten(this);
    ReleaseIfTemporary(this, v);
    return *this;
}

template <typename T>
vect<T> &vect<T>::operator-=(const vect &v) {
    for (int32_t i = 0; i < length; ++i) data[i] = data[i] - v.data[i];
    MarkWritten(this);
    ReleaseIfTemporary(this, v);
    return *this;
}

// Appends v at the end and drops the oldest elements: 1 2 3 4 <<= 5 6 gives 3 4 5 6. When v is as
// long or longer, its last n elements replace everything.
template <typename T>
vect<T> &vect<T>::operator<<=(const vect &v) {
    const int32_t n = length, m = v.length;
    if (m < n) {
        std::memmove(data, data + m, size_t(n - m) * sizeof(T));
        if (m > 0) std::memmove(data + (n - m), v.data, size_t(m) * sizeof(T));
    } else if (n > 0) {
        std::memmove(data, v.data + (m - n), size_t(n) * sizeof(T));
    }
    MarkWritten(this);
    return *this;
}

template <typename T>
vect<T> &vect<T>::operator<<=(const T &x) {
    if (length <= 0) return *this;
    const T value = x;  // x may be one of this vector's own elements
    std::memmove(data, data + 1, size_t(length - 1) * sizeof(T));
    data[length - 1] = value;
    MarkWritten(this);
    return *this;
}

// The mirror image, inserting at the front: 1 2 3 4 >>= 5 6 gives 5 6 1 2. A longer v contributes
// its first n elements.
template <typename T>
vect<T> &vect<T>::operator>>=(const vect &v) {
    const int32_t n = length, m = v.length;
    if (m < n) {
        std::memmove(data + m, data, size_t(n - m) * sizeof(T));
        if (m > 0) std::memmove(data, v.data, size_t(m) * sizeof(T));
    } else if (n > 0) {
        std::memmove(data, v.data, size_t(n) * sizeof(T));
    }
    MarkWritten(this);
    return *this;
}

// The member definitions live in this source file, so another element type needs its own
// instantiation here to link.
template class TESSIVAR_API vect<float>;
