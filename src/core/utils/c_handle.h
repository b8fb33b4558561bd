// One owner for a handle of a C library that has a single free function: the handle is freed
// exactly once, on every path, and cannot be copied by mistake.
//
//   c_ptr<hb_buffer_t, hb_buffer_destroy> buffer{hb_buffer_create()};
#pragma once

#include <memory>

namespace pictora {

template <auto Free>
struct c_deleter {
  template <typename T>
  void operator()(T* handle) const noexcept {
    if (handle) Free(handle);
  }
};

template <typename T, auto Free>
using c_ptr = std::unique_ptr<T, c_deleter<Free>>;

}  // namespace pictora
