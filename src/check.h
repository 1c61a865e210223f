// Check mode: the run as a monitoring plugin, one line of text and
// performance data for Nagios and the engines that speak its protocol.
#pragma once

// Prints the check's line and returns its status: check_ok, check_warning,
// check_critical, or check_unknown when a data file could not be read.
int print_check();
