#pragma once

namespace velkast::protocol {

// Repeated multiplication from 1, so an exponent of 0 or less gives 1.
constexpr int integerPower(int base, int exponent)
{
    int result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

} // namespace velkast::protocol
