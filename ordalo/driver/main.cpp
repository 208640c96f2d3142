#include "driver/run_flow.h"

int main(int argc, char** argv) {
  return ordalo::runOrdalo(argc, argv);
}
