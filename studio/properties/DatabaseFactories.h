// The class factories of the node database: the database, its node object
// (as a property set and as a container) and the block file, registered in
// that order, once, for the life of the process.
#pragma once

void RegisterDatabaseFactories();
