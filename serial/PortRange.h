#pragma once

// Plain C++: velkast-ctl's reading of its arguments uses it too.

namespace velkast::serial {

// The ports the program offers and maps to devices: COM1 to COM32.
inline constexpr int firstComNumber = 1;
inline constexpr int lastComNumber = 32;

} // namespace velkast::serial
