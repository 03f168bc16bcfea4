#pragma once

#include <QString>
#include <cstdint>

namespace ruvo::sys {

// Turns a port box's text into a signed 32-bit number: blanks before the number are
// skipped, a sign may follow, then decimal digits, or at most eight hexadecimal digits
// after "$", "x", "X", "0x" or "0X". Anything else, a trailing blank too, and a decimal
// value outside the signed 32-bit range give the default. No range check for ports.
std::int32_t PortTextToInt(const QString& text, std::int32_t defaultValue = 8082);

// A socket port keeps the low 16 bits of the number given to it: 70000 -> 4464, -1 -> 65535.
inline std::uint16_t PortLow16(std::int32_t value) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
}

}  // namespace ruvo::sys
