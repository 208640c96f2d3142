#include <string>
#include <vector>

#include "celvane/run.h"

int main(int argc, char** argv) {
  return celvane::exitStatus(celvane::run(std::vector<std::string>(argv + 1, argv + argc)));
}
