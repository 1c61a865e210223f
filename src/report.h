// The pending-data report.
#pragma once

// Prints the boxed table "Network data pending:": a row for each contact, in
// CONTACT.NET's order, that has bytes waiting and whose system is on the
// call-out list; then DEAD.NET's length when that file opens, or "--NONE--"
// when there was nothing to show; then the bottom of the box, leaving bright
// white on black in force. Opens DEAD.NET read-only and never reads it.
void print_pending_list();

// The same rows as one JSON object and a line feed, for monitoring:
// {"systems": [{"system": 3, "bytes": 12345}, ...], "dead_bytes": 2048,
//  "pending_bytes": 12345, "complete": false,
//  "unread": [{"file": "/bbs/DATA/CONTACT.NET", "reason": "..."}]}.
// `systems` holds the report's rows in their order, `dead_bytes` is
// DEAD.NET's length or null when the report has no DEAD line,
// `pending_bytes` is the sum of the rows, and `complete` is false when a
// data file exists but did not open; `unread` lists those files.
void print_pending_json();
