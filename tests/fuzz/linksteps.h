#pragma once

#include <cstdint>

// The input form of the link fuzz target, which the seed writer writes too:
// a step code byte, then its operands.
enum class LinkStep : std::uint8_t {
    Bytes, // a length byte, then that many bytes read
    Tick,  // time passes by the next byte's milliseconds
    Wait,  // time passes by (next byte + 1) x 100 ms
    ReadFlash,
    DumpConfig,
    SaveConfig, // the next byte chooses the set lines
    PortFailed,
    Close,
    Connect,
    Flood, // filler bytes past the reply limit
    Count
};
