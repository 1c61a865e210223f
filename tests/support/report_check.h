// Checks a report against the tables the pass loaded: the frame is intact,
// every row is a contact with data waiting whose system a started call-out
// record names, no such contact is left out, and the DEAD line or
// "--NONE--" closes the rows as it should.
#pragma once

#include <string>

// `out` is what the pass wrote to standard output, before the text stream's
// CRs. Returns "" when the report is well formed, or what is wrong.
std::string check_report(const std::string& out);
