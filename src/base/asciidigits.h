#pragma once

#include <type_traits>

// Writes value in decimal, zero-padded to at least minDigits digits, at out;
// returns the end. The one decimal writer of the hot paths that build log and
// CSV lines as ASCII; a template so that 32-bit values keep 32-bit division.
template<typename Unsigned> inline char *putDecimal(char *out, Unsigned value, int minDigits = 1)
{
    static_assert(std::is_unsigned<Unsigned>::value, "a negative value needs its sign written first");
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < minDigits)
        digits[n++] = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}
