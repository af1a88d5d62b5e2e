#include "tiles/movement_graphs/redistribution_graphs.h"

#include "gtest/gtest.h"

namespace korvex::tiles {
namespace {
TEST(Placeholder, Builds) {}
}  // namespace
}  // namespace korvex::tiles
