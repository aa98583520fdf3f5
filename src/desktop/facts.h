#pragma once
// Facts of the operating system: .NET Framework versions (from the machine
// hive, so absent on Linux unless written there), the computer name and the
// product name (the machine hive answers both from the live system), Windows 8
// and 10, the minutes since the machine started, the runtime's exact version.

#include "host/value/value.h"

namespace lk::desktop {

Value ISNETFRAMEWORK20SUPPORTED(Args a);
Value ISNETFRAMEWORK35SUPPORTED(Args a);
Value ISNETFRAMEWORK4SUPPORTED(Args a);
Value ISNETFRAMEWORK45SUPPORTED(Args a);
Value ISNETFRAMEWORK46SUPPORTED(Args a);
Value NETNAME(Args a);               // the computer name, "" when unreadable
Value OSPRODUCTNAME(Args a);         // the product name, read once per process; "Unknown" when none
Value ISWINDOWS8(Args a);
Value ISWINDOWS10(Args a);
Value MINUTESSINCEBOOTTIME(Args a);  // with the fraction; 9999999 once the tick count reads negative
Value ISALASKA19SL1(Args a);         // the runtime's version is exactly 1.90.355

// Empties the product-name cache, as a new load of the library would (tests).
void resetProductNameCache();

}  // namespace lk::desktop
