#pragma once
// Every component type that object templates may name, as the host registers them: the
// toolkit's widgets, the skeleton, the scene components, the host's UI components and
// RestartGame. The host calls it at start-up; the packer's checks call it too, so a template
// is checked against the very registry the host will read it with.
namespace brimble {

void RegisterTemplateTypes();

}  // namespace brimble
