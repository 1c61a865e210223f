// Start-up: the program's one pass, the machine set-up and the host records
// CONFIG.DAT and STATUS.DAT.
#pragma once

// The whole pass as the program's entry runs it: `init`, then the run's
// format (formats.h): the screen's banner, empty line and pending-data
// report, or another format's text. Returns the exit status at the normal
// end; a fatal stop ends the process from inside.
int main_pass();

// Start-up, in this order: the handle variables, the timer, the Ctrl-Break
// setting, an empty contact table, CONFIG.DAT (read, and written back by
// the screen), STATUS.DAT, the system list with the call-out list, the
// contact table.
void init();

// Programs counter 0 of the PC timer to mode 2, reload 65536: the standard
// 18.2 Hz tick.
void itimer();
