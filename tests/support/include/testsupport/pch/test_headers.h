// The headers that nearly every test program parses: the test framework and the most used
// parts of the standard library. Precompiled once per build folder and reused by every test
// program that builds without the toolkit (cmake/TavroTesting.cmake, tavro_use_test_pch).
// Kept to what most test files include anyway: GCC works through every inline function of a
// precompiled header in each file that loads it, so a larger set (the mocking framework, all
// of the toolkit) costs more than it saves.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <testsupport/build_paths.h>
