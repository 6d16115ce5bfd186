// Log macros. The target is the writing function's name, passed
// explicitly (lambdas would otherwise print "operator()"):
//
//   METERLO_LOG_ERROR("get_usage", "Provider usage failed(providerKind: {}, error: {})", kind, text);
//
// The format string must be a literal; outside text goes in as an argument.
#pragma once

#include <fmt/format.h>

#include "logger_setup/logger.h"

#define METERLO_LOG(level, target, ...)                                              \
  do {                                                                               \
    if (::meterlo::logger::enabled(level)) {                                         \
      ::meterlo::logger::write(level, target, ::fmt::format(__VA_ARGS__));           \
    }                                                                                \
  } while (0)

#define METERLO_LOG_ERROR(target, ...) METERLO_LOG(::meterlo::logger::Level::Error, target, __VA_ARGS__)
#define METERLO_LOG_WARN(target, ...) METERLO_LOG(::meterlo::logger::Level::Warn, target, __VA_ARGS__)
#define METERLO_LOG_INFO(target, ...) METERLO_LOG(::meterlo::logger::Level::Info, target, __VA_ARGS__)
#define METERLO_LOG_DEBUG(target, ...) METERLO_LOG(::meterlo::logger::Level::Debug, target, __VA_ARGS__)
#define METERLO_LOG_TRACE(target, ...) METERLO_LOG(::meterlo::logger::Level::Trace, target, __VA_ARGS__)
