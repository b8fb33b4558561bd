// One object per thread, made on first use and destroyed when its thread ends: what a
// `thread_local` variable with a destructor is, written so that it also holds on Windows. There
// MinGW-w64's emulated thread-local storage frees such an object's memory before its destructor
// runs at the thread's end (the destructor then frees what is no longer its own and the heap is
// corrupted), so the object lives on the heap behind a fiber-local slot whose callback deletes
// it. `Tag` names the use, so that two uses of one type are two objects:
//   auto& cache = per_thread<std::unordered_map<int, int>, struct SizesSeen>();
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <stdexcept>
#endif

namespace pictora {

template <class T, class Tag>
T& per_thread() {
#ifdef _WIN32
  static const DWORD slot = [] {
    const DWORD index = FlsAlloc([](void* object) { delete static_cast<T*>(object); });
    if (index == FLS_OUT_OF_INDEXES) throw std::runtime_error("no fiber-local slot left");
    return index;
  }();
  auto* object = static_cast<T*>(FlsGetValue(slot));
  if (!object) {
    object = new T();
    FlsSetValue(slot, object);
  }
  return *object;
#else
  thread_local T object;
  return object;
#endif
}

}  // namespace pictora
