#include "writer-notes.h"

#include <cstring>

namespace {

// The kinds a writer in `mode` may send, in their order.
const char* kinds_of(writer_mode mode) {
  switch (mode) {
    case writer_mode::exclusive: return "MR";
    case writer_mode::replace: return "MPR";
    case writer_mode::write_over: return "R";
  }
  return "";
}

}  // namespace

notes_reading read_notes(writer_mode mode, const std::string& bytes, bool ended) {
  notes_reading r;
  const std::string allowed = kinds_of(mode);
  size_t next = 0;  // the first kind of `allowed` that may still come
  size_t at = 0;
  std::string seen;  // the kinds that came
  for (; at + sizeof(writer_note) <= bytes.size(); at += sizeof(writer_note)) {
    writer_note note;
    std::memcpy(&note, bytes.data() + at, sizeof note);
    if (note.kind != note_made && note.kind != note_placed && note.kind != note_result) {
      r.fault = "a note of an unknown kind";
      return r;
    }
    size_t place = allowed.find(note.kind);
    if (place == std::string::npos) {
      r.fault = "a note that its way of writing does not send";
      return r;
    }
    if (seen.find(note.kind) != std::string::npos) {
      r.fault = "a second note of one kind";
      return r;
    }
    // Placed only after made: a temporary that was never made takes no
    // one's place.
    if (place < next || (note.kind == note_placed && !r.made)) {
      r.fault = "a note out of order";
      return r;
    }
    seen.push_back(note.kind);
    next = place + 1;
    if (note.kind == note_made) r.made = true;
    if (note.kind == note_placed) r.placed = true;
    if (note.kind == note_result) {
      r.told = true;
      r.ok = note.ok != 0;
      r.damaged = note.damaged != 0;
      r.error = note.error;
      if (note.ok > 1 || note.damaged > 1 || note.pad != 0 || (r.ok && r.damaged) ||
          (r.ok && mode == writer_mode::replace && !r.placed) ||
          (r.ok && mode == writer_mode::exclusive && !r.made)) {
        r.fault = "a result that does not hold together";
        return r;
      }
    }
  }
  if (ended && at != bytes.size()) r.fault = "a short note";
  return r;
}
