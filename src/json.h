// The report's rows as JSON, for monitoring.
#pragma once

// One JSON object and a line feed:
// {"systems": [{"system": 3, "bytes": 12345, "name": "Night Owl",
//   "numcontacts": 57, "numfails": 0, "firstcontact": 0, "lastcontact": 0,
//   "lastcontactsent": 0, "lasttry": 0, "bytes_received": 288310,
//   "bytes_sent": 301177}, ...],
//  "dead_bytes": 2048, "pending_bytes": 12345, "complete": false,
//  "unread": [{"file": "/bbs/DATA/CONTACT.NET", "reason": "..."}]}.
// `systems` holds the report's rows in their order, each with its system's
// name (null when none) and its contact record's stored fields as they are;
// `dead_bytes` is DEAD.NET's length or null when the report has no DEAD
// line, `pending_bytes` is the sum of the rows, and `complete` is false
// when a data file exists but did not open; `unread` lists those files.
void print_pending_json();
