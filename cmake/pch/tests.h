// Precompiled once for all test executables: the library set plus the test frameworks.
#pragma once

#include "library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if __has_include(<QTest>)
#include <QTest>
#endif
