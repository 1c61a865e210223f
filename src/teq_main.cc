// TEQ: how much network data waits to go out, and to which of the systems
// this BBS calls. Started in the BBS's main directory; takes no arguments.
#include "platform/platform.h"
#include "startup.h"

int main() {
  os_start();
  main_pass();
  os_exit(0);
}
