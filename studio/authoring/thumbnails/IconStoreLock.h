// The one process-wide lock of every persistent thumbnail store: made on
// first use and never destroyed, so no store's end can pull it from under
// another.
#pragma once

#include <mutex>

std::recursive_mutex& IconStoreLock();
