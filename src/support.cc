#include "support.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "tables.h"

void* malloca(uint32_t nbytes) {
  uint32_t size = nbytes + 1u;
  if (size == 0) return nullptr;
  void* block = os_alloc(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void* malloca_or_stop(uint32_t nbytes) {
  void* block = malloca(nbytes);
  if (block == nullptr) {
    os_error_line("not enough memory to load the network data");
    fatal_stop();
  }
  return block;
}

void fatal_stop() { os_exit(noklevel); }

std::string data_path(const char* name) {
  const char* dir = syscfg.datadir;
  return std::string(dir, strnlen(dir, sizeof syscfg.datadir)) + name;
}

void print_text(std::string_view text) { os_console_write(text.data(), text.size()); }

uint32_t file_length_at_most(int16_t handle, uint32_t most) {
  int64_t length = os_file_length(handle);
  return static_cast<uint32_t>(std::clamp<int64_t>(length, 0, most));
}

void read_into(int16_t handle, void* to, uint32_t count) {
  // The platform's read takes a 16-bit count, as DOS's did; 8000h is the
  // largest power of two that fits it.
  constexpr uint32_t piece = 0x8000;
  uint8_t* at = static_cast<uint8_t*>(to);
  while (count > 0) {
    uint16_t chunk = static_cast<uint16_t>(std::min(count, piece));
    int32_t got = os_read(handle, at, chunk);
    if (got <= 0) return;
    at += got;
    count -= static_cast<uint32_t>(got);
    if (got < chunk) return;
  }
}
