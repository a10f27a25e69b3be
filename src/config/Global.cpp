/*
 * Passes the URL unchanged to the device's browser layer.
 */
#include "config/Global.h"

#include "platform/device/Browser.h"

namespace brimble {

void Global::OpenURL(const std::string& url) { device::Browser::OpenURL(url); }

}  // namespace brimble
