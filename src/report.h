// The pending-data report.
#pragma once

// Prints the boxed table "Network data pending:": a row for each contact, in
// CONTACT.NET's order, that has bytes waiting and whose system is on the
// call-out list; then DEAD.NET's length when that file opens, or "--NONE--"
// when there was nothing to show; then the bottom of the box, leaving bright
// white on black in force. Opens DEAD.NET read-only and never reads it.
void print_pending_list();
