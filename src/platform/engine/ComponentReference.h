#pragma once
// The component types object templates may name, with each field, the JSON form it takes and
// its default (read from a newly made component), as Markdown: made from the registry itself (brimble --dump-api
// components), so the reference cannot drift from what a template can set. docs/components.md is its checked-in copy.
#include <string>

#include "platform/engine/ComponentRegistry.h"

namespace brimble::engine {

std::string ComponentReference(const ComponentRegistry& registry);

}  // namespace brimble::engine
