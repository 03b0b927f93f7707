/*
 * Passes by running at all, which proves that GoogleTest links.
 */
#include <gtest/gtest.h>
TEST(smoke, builds) { SUCCEED(); }
