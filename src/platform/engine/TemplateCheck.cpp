/*
 * Walks the template tree depth first, each node before its children, and appends to one list
 * shared by the whole recursion, so faults come out in template order and an empty result means
 * none were found.
 */
#include "platform/engine/TemplateCheck.h"

#include <algorithm>

#include "platform/engine/ClosestName.h"

namespace brimble::engine {
namespace {

void CheckNode(const TemplateNode& node, const std::string& path, const ComponentRegistry& registry,
               std::vector<std::string>& faults) {
    for (std::size_t i = 0; i < node.components.size(); ++i) {
        const TemplateComponent& c = node.components[i];
        const std::string where = path + " components[" + std::to_string(i) + "]";
        if (!registry.Has(c.type)) {
            faults.push_back(where + ": unknown component type \"" + c.type + "\"" +
                             DidYouMean(c.type, registry.TypeNames()));
            // An unknown type has no field list to check against, so it gives one fault, not one
            // more per field.
            continue;
        }
        const std::vector<std::string> fields = registry.FieldNames(c.type);
        for (auto it = c.fields.begin(); it != c.fields.end(); ++it) {
            if (std::find(fields.begin(), fields.end(), it.key()) != fields.end()) continue;
            faults.push_back(where + ": " + c.type + " has no field \"" + it.key() + "\"" + DidYouMean(it.key(), fields));
        }
    }
    // Siblings with equal names get the same path, so their faults can't be told apart by it.
    for (const TemplateNode& child : node.children) CheckNode(child, path + "/" + child.name, registry, faults);
}

}  // namespace

std::vector<std::string> TemplateFaults(const TemplateNode& root, const ComponentRegistry& registry) {
    std::vector<std::string> faults;
    CheckNode(root, root.name, registry, faults);
    return faults;
}

}  // namespace brimble::engine
