#include <iostream>

#include "log.h"

int main() {
  writeBanner(std::cout, false);
  std::cout.flush();
  return 0;
}
