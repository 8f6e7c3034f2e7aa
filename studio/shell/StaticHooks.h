// Installs the load-time registration steps of every subsystem below the
// shell, so that RegisterAllStatics runs them in the program's fixed order.
#pragma once

// Call once before RegisterAllStatics (later calls change nothing).
void InstallStaticRegistrationHooks();
