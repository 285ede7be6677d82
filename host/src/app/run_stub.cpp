// Temporary run routine until the desktop host lands: reports and exits.
#include <cstdio>
int tarvelin_run(int, char**) {
  std::fputs("tarvelin: the desktop window is not built yet\n", stderr);
  return 0;
}
