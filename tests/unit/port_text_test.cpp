/*
 * Checks the two steps between a port box's text and a socket: PortTextToInt reads the text and
 * falls back to 8082 where it cannot, and PortLow16 keeps only the low 16 bits.
 */
#include <gtest/gtest.h>

#include "platform/system/PortText.h"

using ruvo::sys::PortLow16;
using ruvo::sys::PortTextToInt;

// Leading spaces are skipped, but a tab or a trailing blank fails; $, x and 0x mean hexadecimal,
// which wraps at 32 bits, while decimal beyond int32 fails.
TEST(PortText, ConvertsLikeThePortBoxes) {
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"8082", 8082},
        {"", 8082},
        {"abc", 8082},
        {"9100 ", 8082},
        {" 9100", 9100},
        {"   9100", 9100},
        {"09100", 9100},
        {"+9100", 9100},
        {"-1", -1},
        {"70000", 70000},
        {"$2328", 9000},
        {"x2328", 9000},
        {"X2328", 9000},
        {"0x2328", 9000},
        {"0X2328", 9000},
        {"$ff", 255},
        {"$FFFFFFFF", -1},
        {"$123456789", 8082},
        {"$", 8082},
        {"0x", 8082},
        {"-", 8082},
        {"+", 8082},
        {" ", 8082},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", 8082},
        {"-2147483649", 8082},
        {"\t9100", 8082},
        {"-$10", -16},
        {"9 1", 8082},
        {"0", 0},
        {"65536", 65536},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortTextToInt(QString::fromUtf8(c.text)), c.expected) << '"' << c.text << '"';
    }
}

TEST(PortText, SocketPortKeepsLow16Bits) {
    // 70000 is 65536 + 4464.
    EXPECT_EQ(PortLow16(70000), 4464);
    EXPECT_EQ(PortLow16(-1), 65535);
    EXPECT_EQ(PortLow16(65536), 0);
    EXPECT_EQ(PortLow16(8082), 8082);
}
