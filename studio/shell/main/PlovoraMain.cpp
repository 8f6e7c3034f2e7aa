#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

int main(int argc, char** argv) {
  InstallStaticRegistrationHooks();
  RegisterAllStatics();
  return 0;
}
