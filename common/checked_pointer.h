#ifndef COMMON_CHECKED_POINTER_H
#define COMMON_CHECKED_POINTER_H

#include "common/error.h"

// The location names the failing accessor, so a report tells which one it was.
#define CHECKED_POINTER_FAIL() \
    throw error(3, 1, 0, 3) << "Try of use NULL pointer: " << __FILE__ << ':' << __LINE__

// Non-owning pointer whose use when empty raises an internal error.
template <typename T>
class checked_pointer {
public:
    checked_pointer(T* p = nullptr) : ptr(p) {}

    T* operator->() const
    {
        if (!ptr)
            CHECKED_POINTER_FAIL();
        return ptr;
    }

    T& operator*() const
    {
        if (!ptr)
            CHECKED_POINTER_FAIL();
        return *ptr;
    }

    T* get() const { return ptr; }

private:
    T* ptr;
};

// Owning pointer: deletes the held object when replaced or destroyed.
template <typename T>
class checked_autoclean_pointer {
public:
    checked_autoclean_pointer() : ptr(nullptr) {}
    explicit checked_autoclean_pointer(T* p) : ptr(p) {}
    checked_autoclean_pointer(const checked_autoclean_pointer&) = delete;
    checked_autoclean_pointer& operator=(const checked_autoclean_pointer&) = delete;
    ~checked_autoclean_pointer() { delete ptr; }

    // The old object's destructor runs to its end before the new one is stored.
    void operator=(T* p)
    {
        if (p == ptr)
            return;
        T* old = ptr;
        ptr = nullptr;
        delete old;
        ptr = p;
    }

    T* get() const { return ptr; }

    T* operator->() const
    {
        if (!ptr)
            CHECKED_POINTER_FAIL();
        return ptr;
    }

private:
    T* ptr;
};

#endif
