#include <cstdio>

#include "startup.hpp"

int main() {
  auto instance = brisel::startup::prepare_process();
  if (!instance) return 1;
  std::fputs("BRISEL: start-up steps done; the window is not built yet.\n", stderr);
  return 0;
}
