// What TEQ takes of the C++ runtime that it links in (GCC's, static):
// memory from the C library's heap, and a stop with one line where the
// runtime would throw. TEQ catches no exception, so a throw could only end
// in the runtime's terminate handler; stopping here instead keeps out of
// the program the runtime's exception classes, their translated messages,
// its transactional-memory clones, the random device that its strings pull
// in and the verbose terminate handler with its demangler, and with them
// the C library symbols they import, which the dynamic loader otherwise
// binds at every start. Linked into the program alone: the tests keep the
// runtime's own.
#include <cstdlib>
#include <exception>
#include <new>

#include "platform/platform.h"
#include "support.h"

namespace {

// A second failure while the first is being told (the message itself needs
// memory) aborts at once.
bool stopping = false;

[[noreturn]] void stop_out_of_memory() {
  if (stopping) std::abort();
  stopping = true;
  os_error_line("not enough memory");
  fatal_stop_for("not enough memory");
}

// A request that the library refuses as a fault of the program itself.
[[noreturn]] void stop_internal(const char* what) {
  if (!stopping) {
    stopping = true;
    os_error_line(std::string("internal error: ") + what);
  }
  std::abort();
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) stop_out_of_memory();
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

// The library's throwing helpers that the containers, the strings and the
// library's own objects call: all of those that its file of them holds,
// so that no call anywhere links that file in beside these.
namespace std {
void __throw_bad_alloc() { stop_out_of_memory(); }
void __throw_bad_array_new_length() { stop_out_of_memory(); }
void __throw_bad_cast() { stop_internal("bad cast"); }
void __throw_bad_typeid() { stop_internal("bad typeid"); }
void __throw_bad_exception() { stop_internal("bad exception"); }
void __throw_length_error(const char* what) { stop_internal(what); }
void __throw_logic_error(const char* what) { stop_internal(what); }
void __throw_domain_error(const char* what) { stop_internal(what); }
void __throw_invalid_argument(const char* what) { stop_internal(what); }
void __throw_out_of_range(const char* what) { stop_internal(what); }
void __throw_out_of_range_fmt(const char* what, ...) { stop_internal(what); }
void __throw_runtime_error(const char* what) { stop_internal(what); }
void __throw_range_error(const char* what) { stop_internal(what); }
void __throw_overflow_error(const char* what) { stop_internal(what); }
void __throw_underflow_error(const char* what) { stop_internal(what); }
}  // namespace std

// Terminate, which nothing reaches but a fault of the program: no
// demangled name of an exception to print.
namespace __gnu_cxx {
void __verbose_terminate_handler() { stop_internal("terminate called"); }
}  // namespace __gnu_cxx
