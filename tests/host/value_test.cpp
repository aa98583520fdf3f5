#include <gtest/gtest.h>

#include "api/api.h"

TEST(Value, Placeholder) { lk::api::initialise(); }
