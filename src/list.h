// The report's rows as a plain table, for people and for cron mail.
#pragma once

// A header line, then one line per row in the report's order, duplicates
// included: the system number, the bytes waiting and the system's name; then
// DEAD.NET's length when the report has a DEAD line, and the sum of the rows.
// The numbers are right-aligned in columns as wide as the widest of them.
// No escape sequence and no screen clearing; each line ends in LF. Names
// keep their code page 437 bytes from 80h up, for the console's encoding to
// show; a control byte in a name stands as "?".
void print_plain_list();
