#include "ocr/ocr_service.h"

#include <gtest/gtest.h>

TEST(OcrService, Placeholder) { SUCCEED(); }
