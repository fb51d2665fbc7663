#pragma once
// Pointers whose use while null raises an internal error instead of crashing.
// checked_pointer does not own; checked_autoclean_pointer owns and deletes.
#include "common/base/error.h"

[[noreturn]] void checked_pointer_null(const char* file, int line);

// The checked access both forms share.
template <class T>
class checked_pointer_access {
public:
    T* operator->() const {
        if (!ptr_) checked_pointer_null(__FILE__, __LINE__);
        return ptr_;
    }
    T& operator*() const { return *operator->(); }
    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

protected:
    explicit checked_pointer_access(T* p) : ptr_(p) {}
    T* ptr_;
};

template <class T>
class checked_pointer : public checked_pointer_access<T> {
public:
    checked_pointer(T* p = nullptr) : checked_pointer_access<T>(p) {}
};

template <class T>
class checked_autoclean_pointer : public checked_pointer_access<T> {
public:
    explicit checked_autoclean_pointer(T* p = nullptr) : checked_pointer_access<T>(p) {}
    checked_autoclean_pointer(const checked_autoclean_pointer&) = delete;
    checked_autoclean_pointer& operator=(const checked_autoclean_pointer&) = delete;
    ~checked_autoclean_pointer() {
        delete this->ptr_;
        this->ptr_ = nullptr;
    }
    void reset(T* p = nullptr) {
        if (p == this->ptr_) return;
        delete this->ptr_;
        this->ptr_ = p;
    }
};
