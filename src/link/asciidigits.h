#pragma once

// Writes value in decimal, zero-padded to at least minDigits digits, at out;
// returns the end. For the hot paths that build log and CSV lines as ASCII.
inline char *putDecimal(char *out, unsigned value, int minDigits)
{
    char digits[12];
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
