#include "apple_vision/recognize_text.h"

#include <gtest/gtest.h>

TEST(AppleVision, Placeholder) { SUCCEED(); }
