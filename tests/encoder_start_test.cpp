// The encoder's state at program start, before any model is selected; kept in
// an executable of its own so that no other test has selected one first.
#include <gtest/gtest.h>

#include "frame_decode.h"
#include "gree_encoder.h"

TEST(ModelTableAtStart, NoSelectionMeansModel0AndNoTexts) {
    EXPECT_EQ(Greemodel(), nullptr);
    EXPECT_EQ(Greeinfo(), nullptr);
    char out[100];
    buildGree(8, 1, 0, 9, 1, 3, 1, 1, 0, 0, 0, 0, 1, 0, out);
    Frame frame{};
    ASSERT_EQ(decodeSymbols(out, frame), "");
    EXPECT_EQ(hexFrame(frame), "09 09 00 50 00 00 00 C0");
}
