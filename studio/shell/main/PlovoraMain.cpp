#include "studio/properties/StaticRegistrations.h"

int main(int argc, char** argv) {
  RegisterAllStatics();
  return 0;
}
