#pragma once
// An object of a C library released by the library's own function when its
// holder goes: CObjectPtr<X509, X509_free>, CObjectPtr<GError, g_error_free>.
#include <memory>

template <typename T, void (*Release)(T*)>
struct CObjectRelease {
    void operator()(T* p) const { Release(p); }
};

template <typename T, void (*Release)(T*)>
using CObjectPtr = std::unique_ptr<T, CObjectRelease<T, Release>>;
