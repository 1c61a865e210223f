// The pending-data report as the screen shows it.
#pragma once

// The screen: prints the boxed table "Network data pending:", a row for
// each of the report's rows (rows.h); then DEAD.NET's length when that file opens, or "--NONE--"
// when there was nothing to show; then the bottom of the box, leaving bright
// white on black in force. Opens DEAD.NET read-only and never reads it.
void print_pending_list();
