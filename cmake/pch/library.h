// Precompiled once for all libraries: the standard, Qt Core, QCoro and JSON headers nearly every
// source includes, and the foundation's most used headers. Sources still include what they use,
// so every file also compiles without this header (QUANTORIUM_PCH=OFF).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ranges>  // the domain's cell templates; 0.25 s a source when parsed there
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

#if __has_include(<QWidget>)
#include <QPainter>
#include <QWidget>
#endif

#include "foundation/result.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
