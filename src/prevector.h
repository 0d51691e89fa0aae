// A growable vector of trivially copyable elements that keeps up to N of them inside the
// object and moves to a heap buffer only beyond that. Scripts use it with N = 28 so that
// the common output scripts need no second allocation.
#ifndef TVR_PREVECTOR_H
#define TVR_PREVECTOR_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

// Keeps the elements either inside the object or in a malloc'd buffer, with the single word _size
// recording both the count and which of the two is in use. Element access goes through item_ptr,
// which picks the storage from that word, and change_capacity moves the elements and adjusts the
// word together. Code that adds elements must make room before it raises _size, since an inline
// count pushed past N would be read as a heap vector. Growth can move the elements and so
// invalidates pointers and iterators; lowering the count leaves the storage as it is.
template <unsigned int N, typename T, typename Size = uint32_t, typename Diff = int32_t>
class prevector
{
    // Elements are relocated with memcpy, memmove and realloc and no destructor is ever run on
    // them, which is only valid for trivially copyable types.
    static_assert(std::is_trivially_copyable_v<T>, "prevector holds plain elements only");

public:
    using size_type = Size;
    using difference_type = Diff;
    using value_type = T;
    using reference = value_type&;
    using const_reference = const value_type&;
    using pointer = value_type*;
    using const_pointer = const value_type*;
    using iterator = T*;
    using const_iterator = const T*;

private:
#pragma pack(push, 1)
    // Packing removes the tail padding: with 8-byte pointers and the default Size the heap record
    // takes 12 bytes, not 16, so it adds nothing to the object when the inline array is at least
    // that large.
    union direct_or_indirect {
        char direct[sizeof(T) * N];
        struct {
            char* indirect;
            size_type capacity;
        } indirect_contents;
    };
#pragma pack(pop)

    // N or less: inline, the element count. Above N: heap, count + N + 1.
    size_type _size = 0;
    // The packed union has an alignment of 1, so the alignment that the heap pointer at its start
    // needs is put back here.
    alignas(char*) direct_or_indirect _union = {};

    T* direct_ptr(difference_type pos) { return reinterpret_cast<T*>(_union.direct) + pos; }
    const T* direct_ptr(difference_type pos) const { return reinterpret_cast<const T*>(_union.direct) + pos; }
    T* indirect_ptr(difference_type pos) { return reinterpret_cast<T*>(_union.indirect_contents.indirect) + pos; }
    const T* indirect_ptr(difference_type pos) const
    {
        return reinterpret_cast<const T*>(_union.indirect_contents.indirect) + pos;
    }
    // With N = 28, a word of 28 means 28 inline elements, 29 means an empty heap vector and 34
    // means a heap vector of 5.
    bool is_direct() const { return _size <= N; }
    T* item_ptr(difference_type pos) { return is_direct() ? direct_ptr(pos) : indirect_ptr(pos); }
    const T* item_ptr(difference_type pos) const { return is_direct() ? direct_ptr(pos) : indirect_ptr(pos); }

    // The new capacity must be at least size(), because all current elements are copied into the
    // new place. A request of N or less on an inline vector does nothing.
    void change_capacity(size_type new_capacity)
    {
        if (new_capacity <= N) {
            if (!is_direct()) {
                // The heap pointer is saved first because the copy into the inline area overwrites
                // the bytes that hold it.
                T* indirect = indirect_ptr(0);
                T* src = indirect;
                T* dst = direct_ptr(0);
                std::memcpy(dst, src, size() * sizeof(T));
                std::free(indirect);
                // Taking off the offset switches to inline mode, so it has to follow the memcpy,
                // whose size() reads the old word.
                _size -= N + 1;
            }
        } else {
            if (!is_direct()) {
                // Growing an existing heap buffer.
                _union.indirect_contents.indirect =
                    static_cast<char*>(std::realloc(_union.indirect_contents.indirect, sizeof(T) * new_capacity));
                assert(_union.indirect_contents.indirect);
                _union.indirect_contents.capacity = new_capacity;
            } else {
                char* new_indirect = static_cast<char*>(std::malloc(sizeof(T) * new_capacity));
                assert(new_indirect);
                T* src = direct_ptr(0);
                T* dst = reinterpret_cast<T*>(new_indirect);
                std::memcpy(dst, src, size() * sizeof(T));
                // The pointer and capacity share their bytes with the inline elements, so they are
                // written only after those have been copied out.
                _union.indirect_contents.indirect = new_indirect;
                _union.indirect_contents.capacity = new_capacity;
                // Adds the heap offset while keeping the count: with N = 28, 28 inline elements
                // turn the word into 57.
                _size += N + 1;
            }
        }
    }

    // Makes room for `extra` more elements, growing by half again when full.
    void grow_for(size_type extra)
    {
        const size_type new_size = size() + extra;
        // With N = 28 and 28 elements, one more needs 29 and gets 29 + 14 = 43 slots; the next
        // growth, at 44, gets 66. Spare room of this kind keeps repeated push_back calls from
        // reallocating each time.
        if (capacity() < new_size) change_capacity(new_size + (new_size >> 1));
    }

    // Copies one element at a time, so the source may be any iterator whose values convert to T.
    // The caller must already have made room at dst.
    template <typename InputIt>
    void fill_from(T* dst, InputIt first, InputIt last)
    {
        while (first != last) {
            new (static_cast<void*>(dst)) T(*first);
            ++dst;
            ++first;
        }
    }

public:
    prevector() = default;

    explicit prevector(size_type n) { resize(n); }

    explicit prevector(size_type n, const T& val)
    {
        change_capacity(n);
        // After change_capacity the word is 0 (inline) or N + 1 (empty heap vector), so adding n
        // is right in both cases.
        _size += n;
        std::fill_n(item_ptr(0), n, val);
    }

    // The constraint sends calls with two integers, such as (5, 7), to the count-and-value
    // constructor. The range is walked twice, once to count and once to copy, so single-pass
    // iterators will not do.
    template <typename InputIt>
        requires(!std::is_integral_v<InputIt>)
    prevector(InputIt first, InputIt last)
    {
        const size_type n = static_cast<size_type>(std::distance(first, last));
        change_capacity(n);
        _size += n;
        fill_from(item_ptr(0), first, last);
    }

    // A copy asks for exactly the source's element count, so it is inline whenever it fits.
    prevector(const prevector& other)
    {
        const size_type n = other.size();
        change_capacity(n);
        _size += n;
        if (n) std::memcpy(item_ptr(0), other.item_ptr(0), n * sizeof(T));
    }

    // Takes over the storage area and size word; the source is left inline and empty.
    prevector(prevector&& other) noexcept : _size(other._size), _union(other._union)
    {
        // Without this reset both objects would free the same heap buffer.
        other._size = 0;
    }

    ~prevector()
    {
        if (!is_direct()) std::free(_union.indirect_contents.indirect);
    }

    prevector& operator=(const prevector& other)
    {
        if (&other == this) return *this;
        // Reuses the present storage when it is large enough, so a short value may stay on the
        // heap here, unlike in a copy-constructed vector.
        assign(other.begin(), other.end());
        return *this;
    }

    prevector& operator=(prevector&& other) noexcept
    {
        if (&other == this) return *this;
        // The old buffer must go before _union is overwritten, as that holds the only pointer to
        // it.
        if (!is_direct()) std::free(_union.indirect_contents.indirect);
        _union = other._union;
        _size = other._size;
        other._size = 0;
        return *this;
    }

    template <typename InputIt>
    void assign(InputIt first, InputIt last)
    {
        const size_type n = static_cast<size_type>(std::distance(first, last));
        // Drops the count but not the storage, so a heap buffer that is big enough gets reused.
        clear();
        if (capacity() < n) change_capacity(n);
        _size += n;
        fill_from(item_ptr(0), first, last);
    }

    void assign(size_type n, const T& val)
    {
        clear();
        if (capacity() < n) change_capacity(n);
        _size += n;
        std::fill_n(item_ptr(0), n, val);
    }

    size_type size() const { return is_direct() ? _size : _size - N - 1; }
    bool empty() const { return size() == 0; }
    size_type capacity() const { return is_direct() ? N : _union.indirect_contents.capacity; }
    // The raw size word, exposed for tests of the storage rules.
    size_type size_word() const { return _size; }
    bool is_inline() const { return is_direct(); }

    iterator begin() { return item_ptr(0); }
    const_iterator begin() const { return item_ptr(0); }
    iterator end() { return item_ptr(size()); }
    const_iterator end() const { return item_ptr(size()); }
    T* data() { return item_ptr(0); }
    const T* data() const { return item_ptr(0); }

    T& operator[](size_type pos) { return *item_ptr(pos); }
    const T& operator[](size_type pos) const { return *item_ptr(pos); }
    T& front() { return *item_ptr(0); }
    const T& front() const { return *item_ptr(0); }
    // Needs a non-empty vector, because size() - 1 is unsigned and wraps at zero.
    T& back() { return *item_ptr(size() - 1); }
    const T& back() const { return *item_ptr(size() - 1); }

    // Moves between inline and heap storage; the caller keeps the count within the capacity.
    void set_capacity(size_type new_capacity) { change_capacity(new_capacity); }

    // Never lowers the capacity, and asking for N or less has no effect since N slots are there
    // from the start.
    void reserve(size_type new_capacity)
    {
        if (new_capacity > capacity()) change_capacity(new_capacity);
    }

    // Returns to inline storage when the elements fit in N, and otherwise trims the heap buffer to
    // the exact count.
    void shrink_to_fit() { change_capacity(size()); }

    // Shrinking only lowers the count; growing raises the capacity to exactly the new
    // count and zero-fills the new elements.
    void set_size(size_type new_size)
    {
        const size_type cur = size();
        if (new_size <= cur) {
            // Working on the raw word keeps the storage mode: with N = 28, a heap vector of 40 has
            // the word 69, and cutting it to 3 gives 32, still a heap vector.
            _size -= cur - new_size;
            return;
        }
        if (new_size > capacity()) change_capacity(new_size);
        const size_type increase = new_size - cur;
        // Taken after the capacity change, which may have moved the elements.
        T* p = item_ptr(cur);
        std::memset(static_cast<void*>(p), 0, increase * sizeof(T));
        _size += increase;
    }
    void resize(size_type new_size) { set_size(new_size); }
    // The added elements are zeroed here too, exactly as in resize.
    void resize_uninitialized(size_type new_size) { set_size(new_size); }

    void clear() { set_size(0); }

    void push_back(const T& value)
    {
        const T copy = value; // the value may live inside this vector
        grow_for(1);
        new (static_cast<void*>(item_ptr(size()))) T(copy);
        _size++;
    }

    // The vector must not be empty.
    void pop_back() { erase(end() - 1, end()); }

    iterator insert(iterator pos, const T& value)
    {
        const T copy = value;
        // The position is kept as an index because grow_for may move the storage and leave pos
        // dangling.
        const size_type p = static_cast<size_type>(pos - begin());
        grow_for(1);
        T* ptr = item_ptr(p);
        // Source and target overlap, hence memmove, and size() must still be the old count:
        // inserting at index 2 of 5 shifts 3 elements.
        std::memmove(ptr + 1, ptr, (size() - p) * sizeof(T));
        _size++;
        new (static_cast<void*>(ptr)) T(copy);
        return ptr;
    }

    void insert(iterator pos, size_type count, const T& value)
    {
        const T copy = value;
        const size_type p = static_cast<size_type>(pos - begin());
        grow_for(count);
        T* ptr = item_ptr(p);
        std::memmove(ptr + count, ptr, (size() - p) * sizeof(T));
        _size += count;
        std::fill_n(ptr, count, copy);
    }

    // The range must not point into this vector.
    template <typename InputIt>
        requires(!std::is_integral_v<InputIt>)
    void insert(iterator pos, InputIt first, InputIt last)
    {
        const size_type p = static_cast<size_type>(pos - begin());
        const size_type count = static_cast<size_type>(std::distance(first, last));
        grow_for(count);
        T* ptr = item_ptr(p);
        // Opens a gap of count slots by shifting the tail; the gap is then filled from the range.
        std::memmove(ptr + count, ptr, (size() - p) * sizeof(T));
        _size += count;
        fill_from(ptr, first, last);
    }

    iterator erase(iterator pos) { return erase(pos, pos + 1); }

    iterator erase(iterator first, iterator last)
    {
        // Storage stays where it is; only the count drops.
        T* p = first;
        T* e = end();
        // Closes the gap with the tail: erasing indexes 1 and 2 of 5 moves 2 elements down and
        // leaves 3.
        std::memmove(p, last, static_cast<size_t>(e - last) * sizeof(T));
        _size -= static_cast<size_type>(last - first);
        return first;
    }

    void swap(prevector& other) noexcept
    {
        // Swapping raw bytes works for any mix of modes, because the union holds either the
        // elements or the heap pointer and the word travels with it.
        std::swap(_union, other._union);
        std::swap(_size, other._size);
    }

    friend bool operator==(const prevector& a, const prevector& b)
    {
        // Only count and content matter, so an inline and a heap vector can be equal.
        if (a.size() != b.size()) return false;
        return a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
    }
    friend bool operator!=(const prevector& a, const prevector& b) { return !(a == b); }

    // Shorter first; equal lengths compare element by element from the first.
    friend bool operator<(const prevector& a, const prevector& b)
    {
        // Length decides before content, so {9} sorts ahead of {1, 1}.
        if (a.size() != b.size()) return a.size() < b.size();
        for (size_type i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) return a[i] < b[i];
        }
        return false;
    }

    // Counts the whole reserved heap buffer, not just the slots in use.
    size_t allocated_memory() const { return is_direct() ? 0 : sizeof(T) * _union.indirect_contents.capacity; }
};

#endif // TVR_PREVECTOR_H
