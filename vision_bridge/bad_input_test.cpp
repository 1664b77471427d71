#include <gtest/gtest.h>

#include "vision_bridge.h"

TEST(VisionBridge, BadInputPlaceholder) { SUCCEED(); }
