// A growable output buffer for the native writers: one allocation grown in place,
// with small inline ensure/write helpers on the hot path.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace orvex {

class OutBuffer {
public:
    OutBuffer() = default;
    explicit OutBuffer(std::size_t initial) { grow_to(initial); }
    OutBuffer(const OutBuffer &) = delete;
    OutBuffer &operator=(const OutBuffer &) = delete;
    ~OutBuffer() { std::free(data_); }

    // Make room for at least n more bytes.
    inline void ensure(std::size_t n) {
        if (size_ + n > capacity_)
            grow_to(size_ + n);
    }
    inline void write(const char *bytes, std::size_t n) {
        ensure(n);
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
    }
    inline void write(std::string_view text) { write(text.data(), text.size()); }
    inline void put(char c) {
        ensure(1);
        data_[size_++] = c;
    }
    // Write without a capacity check: the caller has called ensure().
    inline void put_unchecked(char c) { data_[size_++] = c; }
    inline void write_unchecked(const char *bytes, std::size_t n) {
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
    }
    inline void repeat(char c, std::size_t n) {
        ensure(n);
        std::memset(data_ + size_, c, n);
        size_ += n;
    }

    const char *data() const { return data_; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void truncate(std::size_t n) { if (n < size_) size_ = n; }
    std::string_view view() const { return {data_, size_}; }

private:
    // Cold path: kept out of line of the inline helpers.
    [[gnu::noinline]] void grow_to(std::size_t needed) {
        std::size_t capacity = capacity_ ? capacity_ : 256;
        while (capacity < needed)
            capacity *= 2;
        char *bigger = static_cast<char *>(std::realloc(data_, capacity));
        if (!bigger)
            throw std::bad_alloc();
        data_ = bigger;
        capacity_ = capacity;
    }

    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace orvex
