// The screen: the pending-data report as the DOS program showed it.
#pragma once

// Prints the boxed table "Network data pending:", a row for each of the
// report's rows (report.h); then DEAD.NET's length when that file opens, or
// "--NONE--" when there was nothing to show; then the bottom of the box,
// leaving bright white on black in force. Opens DEAD.NET read-only, after
// the rows, and never reads it. The name is the host's own.
void print_pending_list();
