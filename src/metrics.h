// The report as metrics, in the text format that monitoring collectors
// read.
#pragma once

// The families, each with its HELP and TYPE lines and only when it has a
// sample:
//   teq_pending_bytes{system="3",name="..."}  the sum of the system's rows
//   teq_failed_calls{system="3",name="..."}   the numfails its first row's
//                                             contact record stores
//   teq_dead_bytes                            DEAD.NET's length, when the
//                                             report has a DEAD line
//   teq_unread_files                          the data files that exist but
//                                             did not open
// Systems come in the order of their first row. A system without a name has
// no name label. Label values are UTF-8, escaped as the format asks.
void print_metrics();
