// Temporary entry until the server lands.
#include <cstdio>
int main() {
  std::fputs("tarvelin-backend: the server is not built yet\n", stderr);
  return 0;
}
