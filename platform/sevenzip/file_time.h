// Conversions between the library's FILETIME (100 ns ticks since 1601-01-01)
// and POSIX times.
#pragma once

#include <ctime>

#include "platform/sevenzip/archive_interfaces.h"

namespace sevenzip {

timespec FileTimeToTimespec(const FILETIME& time);
FILETIME TimespecToFileTime(const timespec& time);

}  // namespace sevenzip
