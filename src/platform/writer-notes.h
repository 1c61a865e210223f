// What the screen file's writer process tells root's process, and how
// root's process reads it. Part of the POSIX layer only; no system header,
// so that a table of sequences can hold the reading.
//
// The parent names everything the writer may leave behind before the
// fork; a note carries no name. There are three kinds, each at most once
// and in this order: made (the name the parent chose may exist from now),
// placed (the temporary took the screen file's place) and result. Which
// of them a writer may send depends on how it writes the file.
#pragma once

#include <cstdint>
#include <string>

enum class writer_mode {
  exclusive,   // a new file made by an exclusive create at the screen file's name: made, result
  replace,     // a temporary that takes the screen file's place: made, placed, result
  write_over,  // the screen file written over in place: result
};

constexpr char note_made = 'M', note_placed = 'P', note_result = 'R';

// One note as it goes through the pipe.
struct writer_note {
  char kind = 0;
  uint8_t ok = 0, damaged = 0, pad = 0;
  int32_t error = 0;
};

// What the notes said so far.
struct notes_reading {
  bool made = false;    // the name may exist
  bool placed = false;  // the temporary is the screen file now
  bool told = false;    // the result came
  bool ok = false, damaged = false;
  int error = 0;
  std::string fault;  // not empty: the notes break the rules, and the run ends
};

// Reads the notes in `bytes`, as many as came, for a writer in `mode`.
// `ended`: the pipe is at its end, so a part of a note is a short note.
notes_reading read_notes(writer_mode mode, const std::string& bytes, bool ended);
