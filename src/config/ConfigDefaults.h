#pragma once
// The one place that knows every configuration concern.

namespace brimble {

// Restores every setting of every concern (ClientSettings, CipherKeys, Versions,
// ServerDirectory, HttpProxy, HintTexts, GateAnnouncement) to its compiled-in default;
// the cipher keys become empty again.
void RestoreConfigDefaults();

}  // namespace brimble
