// Class factories of the property set and the property lock, and the other
// load-time registrations of the property-set subsystem.
#pragma once

// The global property names of the program, interned in their fixed order
// (actualRate receives 256, KeyMap 328).
void RegisterGlobalPropertyNames();

// The factories of CQBPropertySet and CQBPropertyLock in the class registry.
void RegisterPropertySetFactories();
