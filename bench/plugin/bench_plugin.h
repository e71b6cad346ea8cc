/*
 * Builds the plug-in through its factory and gives the benchmark sole ownership as an FxProcessor.
 */
#pragma once

#include "plugin/PluginTesting.h"
#include "processor/FxProcessor.h"

#include <memory>

namespace marrow::bench
{
inline std::unique_ptr<FxProcessor> makePlugin()
{
    return std::unique_ptr<FxProcessor> (dynamic_cast<FxProcessor*> (createPluginFilter()));
}
} // namespace marrow::bench
