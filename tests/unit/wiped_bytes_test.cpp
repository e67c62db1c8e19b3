/*
 * Tests the owning containers for secrets. WipedBytes must take over a moved vector's buffer
 * itself. WipedText must leave the string it takes empty and zeroed for its whole capacity.
 * WipedText must also copy and move its text, take new text on assignment and end up empty after
 * Wipe.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "infra/wiped_bytes.h"

namespace {

bool AllZero(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

TEST(WipedBytes, TakesOverAVectorsBufferWithoutACopy) {
    std::vector<unsigned char> plain = {1, 2, 3, 4};
    const unsigned char* buffer = plain.data();
    const WipedBytes held(std::move(plain));
    // The pointer being equal shows that the buffer was taken over and its bytes were not copied.
    EXPECT_EQ(held.Data(), buffer);
    EXPECT_EQ(held.Bytes(), (std::vector<unsigned char>{1, 2, 3, 4}));
    EXPECT_TRUE(plain.empty());
}

TEST(WipedText, LeavesNoCopyInTheTextItTakes) {
    // Short texts live inside the string object itself and are copied on a
    // move; long ones hand over their buffer.
    for (const std::string& secret : {std::string("pw"), std::string(100, 's')}) {
        std::string source = secret;
        const WipedText held(std::move(source));
        EXPECT_EQ(held.Text(), secret);
        EXPECT_TRUE(source.empty());
        // Capacity is checked, not just size. A short string moved from keeps its own inline
        // buffer, and the old characters there must be zero too.
        EXPECT_TRUE(AllZero(source.data(), source.capacity())) << secret.size();
    }
}

TEST(WipedText, MovesCopiesAndWipes) {
    WipedText first(std::string("secret"));
    WipedText copy = first;
    WipedText moved = std::move(first);
    // A WipedText that has been moved from reports itself as empty.
    EXPECT_TRUE(first.Empty());
    EXPECT_EQ(copy.Text(), "secret");
    EXPECT_EQ(moved.Text(), "secret");
    EXPECT_STREQ(moved.CStr(), "secret");
    copy = WipedText("other");
    EXPECT_EQ(copy.Text(), "other");
    moved.Wipe();
    EXPECT_TRUE(moved.Empty());
    EXPECT_EQ(moved.Size(), 0u);
}

}  // namespace
