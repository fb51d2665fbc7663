/*
 * Wraps a raw pointer so that a dereference first tests for null and throws through
 * checked_pointer_null(), while get() hands the pointer out untested. The owning class also
 * deletes its object when destroyed or reset to another pointer.
 */
#pragma once
// Pointers whose use while null raises an internal error instead of crashing.
// checked_pointer does not own; checked_autoclean_pointer owns and deletes.
#include "common/error.h"

[[noreturn]] void checked_pointer_null(const char* file, int line);

template <class T>
class checked_pointer {
public:
    // Not explicit, so a plain T* converts where a checked_pointer is expected.
    checked_pointer(T* p = nullptr) : ptr_(p) {}
    T* operator->() const {
        if (!ptr_) checked_pointer_null(__FILE__, __LINE__);
        return ptr_;
    }
    T& operator*() const {
        if (!ptr_) checked_pointer_null(__FILE__, __LINE__);
        return *ptr_;
    }
    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_;
};

template <class T>
class checked_autoclean_pointer {
public:
    explicit checked_autoclean_pointer(T* p = nullptr) : ptr_(p) {}
    // A copy would make two owners delete the same object.
    checked_autoclean_pointer(const checked_autoclean_pointer&) = delete;
    checked_autoclean_pointer& operator=(const checked_autoclean_pointer&) = delete;
    ~checked_autoclean_pointer() {
        delete ptr_;
        ptr_ = nullptr;
    }
    void reset(T* p = nullptr) {
        // Without this test, resetting to the held pointer would delete the object and then keep
        // its address.
        if (p == ptr_) return;
        delete ptr_;
        ptr_ = p;
    }
    T* operator->() const {
        if (!ptr_) checked_pointer_null(__FILE__, __LINE__);
        return ptr_;
    }
    T& operator*() const {
        if (!ptr_) checked_pointer_null(__FILE__, __LINE__);
        return *ptr_;
    }
    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_;
};
