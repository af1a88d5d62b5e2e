/*
 * Builds against the fitting policies header; its empty test asserts nothing.
 */
#include "transform/fitting_policies.h"

#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(FittingPoliciesTest, Placeholder) {}

}  // namespace
}  // namespace korvex
