/*
 * Parses a port box's text without exceptions. Parse returns no value for anything it rejects, and
 * PortTextToInt swaps that for the caller's default. Hexadecimal input is taken as a raw 32-bit
 * pattern. Decimal input is gathered in 64 bits and then range-checked.
 */
#include "platform/system/PortText.h"

#include <optional>

namespace ruvo::sys {
namespace {

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

std::optional<std::int32_t> Parse(const QString& s) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s[i] == u' ') ++i;
    bool negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && s[i] == u'$') {
        hex = true;
        ++i;
    } else if (i < n && (s[i] == u'x' || s[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Empty or blank-only text, or a sign or prefix with nothing after it ("-", "0x"), gives no
    // value.
    if (i >= n) return std::nullopt;
    if (hex) {
        std::uint32_t value = 0;
        int digits = 0;
        for (; i < n; ++i) {
            const int d = HexDigit(s[i]);
            // Leading zeros count toward the eight digits, so "$000000001" gives no value.
            if (d < 0 || ++digits > 8) return std::nullopt;
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
        // A minus negates the pattern modulo 2^32: "-$10" gives 0xFFFFFFF0, that is -16.
        // "$FFFFFFFF" without a sign gives -1.
        const std::uint32_t signedPattern = negative ? (0u - value) : value;
        return static_cast<std::int32_t>(signedPattern);
    }
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t u = s[i].unicode();
        if (u < u'0' || u > u'9') return std::nullopt;
        value = value * 10 + (u - u'0');
        // Stopping once the value passes 2^31 keeps long digit runs from overflowing the int64.
        // 2147483648 itself still passes, so "-2147483648" reaches INT32_MIN, while without a sign
        // it fails the check below.
        if (value > std::int64_t{1} << 31) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::int32_t PortTextToInt(const QString& text, std::int32_t defaultValue) {
    return Parse(text).value_or(defaultValue);
}

}  // namespace ruvo::sys
